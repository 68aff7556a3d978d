// The library page's pure rules: which loaded snippets the list shows and in what order, the tag
// chip colours, the palette shortcut as key caps, and the notes an AI explanation becomes.
import { acceleratorKeys } from "../../lib/platform";
import type { ExplainResult } from "../ai/aiAssistant";
import type { SnippetWithTags } from "../palette/types";

export const VIEW_ALL = "all";
export const VIEW_PINNED = "pinned";
export const VIEW_RECENT = "recent";
export const VIEWS = [VIEW_ALL, VIEW_PINNED, VIEW_RECENT] as const;
export const RECENT_LIMIT = 20;

/** A real folder id, not one of the three views and not none. */
export function isFolderView(view: string | null | undefined): view is string {
  return !!view && !(VIEWS as readonly string[]).includes(view);
}

const newestFirst = (a: SnippetWithTags, b: SnippetWithTags) => b.updatedAt - a.updatedAt;

/** The rows of the list: the view, then the tag filter, then pinned first and newest first. */
export function visibleSnippets(
  snippets: readonly SnippetWithTags[],
  view: string | null,
  activeTagIds: readonly string[],
): SnippetWithTags[] {
  let rows: SnippetWithTags[];
  if (view === VIEW_PINNED) rows = snippets.filter((snippet) => snippet.isPinned);
  else if (view === VIEW_RECENT) rows = [...snippets].sort(newestFirst).slice(0, RECENT_LIMIT);
  else if (isFolderView(view)) rows = snippets.filter((snippet) => snippet.folderId === view);
  else rows = [...snippets];
  if (activeTagIds.length > 0) {
    const wanted = new Set(activeTagIds);
    rows = rows.filter((snippet) => snippet.tagIds.some((id) => wanted.has(id)));
  }
  return rows.sort((a, b) => Number(b.isPinned) - Number(a.isPinned) || newestFirst(a, b));
}

export const TAG_COLOURS = ["lime", "orange", "sky", "red", "violet", "amber", "rose", "emerald", "blue"] as const;

/** The chip's hue: one of the nine named colours, grey for anything else. */
export function tagHue(color: string | null | undefined): string {
  return color && (TAG_COLOURS as readonly string[]).includes(color) ? color : "grey";
}

/** The palette shortcut as the footer's key caps, in this desktop's names. */
export function shortcutCaps(shortcut: string | null | undefined): string[] {
  return shortcut ? acceleratorKeys(shortcut) : [];
}

/** An explanation as notes: its text, then one bulleted line per part of the breakdown. */
export function notesFromExplanation(result: ExplainResult): string {
  const breakdown = Array.isArray(result.breakdown) ? result.breakdown : [];
  const text = typeof result.explanation === "string" ? result.explanation : "";
  if (breakdown.length === 0) return text;
  return [text, "", ...breakdown.map((item) => `• ${item.part} - ${item.meaning}`)].join("\n");
}

/** Notes appended under the old ones, divided by a rule. */
export function appendNotes(existing: string, addition: string): string {
  return `${existing}\n\n---\n\n${addition}`;
}
