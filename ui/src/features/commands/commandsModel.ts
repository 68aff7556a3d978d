// What the Commands panel decides without drawing: the search, "@ai" mode and snippet titles.
import { shortTitle } from "../files/filesModel";
import type { SnippetVariable, SnippetWithTags } from "../palette/types";
import { extractVariableNames } from "../palette/variables";

export interface ShellSuggestion {
  command: string;
  frequency: number;
  hasPipe: boolean;
  argCount: number;
}

const BEYOND_ASCII = /[^\x00-\x7f]/;

type Searched = Pick<SnippetWithTags, "title" | "command">;

/**
 * Snippets whose title or command holds the search text (any case); all for a blank search. An
 * ASCII text is matched without lower-casing copies of 100,000 titles and commands per key.
 */
export function searchSnippets<T extends Searched>(snippets: readonly T[], search: string): T[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...snippets];
  if (/^[\x20-\x7e]*$/.test(needle)) {
    const pattern = new RegExp(needle.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "i");
    // A text beyond ASCII may lower-case into the needle where the pattern's case rule does not.
    const holds = (text: string) => pattern.test(text) || (BEYOND_ASCII.test(text) && text.toLowerCase().includes(needle));
    return snippets.filter((snippet) => holds(snippet.title) || holds(snippet.command));
  }
  return snippets.filter((snippet) => snippet.title.toLowerCase().includes(needle) || snippet.command.toLowerCase().includes(needle));
}

/**
 * The description when the typed text switches to AI mode ("@ai " and what follows), else null.
 * "@ai" alone is not yet a switch: typed key by key, "@aix" must stay a normal search. Return on
 * "@ai" switches too (`isAiTrigger`).
 */
export function aiDescription(text: string): string | null {
  if (text.startsWith("@ai ")) return text.slice(4);
  return null;
}

/** Whether Return on this search text switches to AI mode. */
export function isAiTrigger(text: string): boolean {
  return text === "@ai";
}

/** A generated command's snippet title: its explanation cut short, or "AI Generated". */
export function generatedTitle(explanation: string | null | undefined): string {
  return explanation ? shortTitle(explanation) : "AI Generated";
}

/** The form's fields: the snippet's variable list, or a text field per placeholder when it has none. */
export function formVariables(snippet: Pick<SnippetWithTags, "command" | "variables">): SnippetVariable[] {
  if (snippet.variables && snippet.variables.length > 0) return snippet.variables;
  return extractVariableNames(snippet.command).map((name) => ({ name, defaultValue: null, options: [], type: "text" }));
}

export function toSuggestions(raw: unknown): ShellSuggestion[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null && typeof item.command === "string")
    .map((item) => ({
      command: item.command as string,
      frequency: Number(item.frequency ?? 0),
      hasPipe: item.hasPipe === true,
      argCount: Number(item.argCount ?? 0),
    }));
}
