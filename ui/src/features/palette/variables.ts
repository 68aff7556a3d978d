// Placeholders in snippet commands: "${name}", where the name is an ASCII letter or underscore
// followed by letters, digits and underscores. Finding, describing and filling them.
import type { SnippetVariable, VariableType } from "./types";

const PLACEHOLDER_SOURCE = "\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}";

/** A fresh global pattern per call, so no match position is carried from one text to the next. */
function placeholderPattern(): RegExp {
  return new RegExp(PLACEHOLDER_SOURCE, "g");
}

/** Matches a placeholder anywhere in a text (no global flag: safe to share). */
export const PLACEHOLDER_TEST = new RegExp(PLACEHOLDER_SOURCE);

export const SENSITIVE_VARIABLE_TYPES: readonly VariableType[] = ["password", "token", "apiKey", "secret"];

export function isSensitiveType(type: VariableType | null | undefined): boolean {
  return type != null && SENSITIVE_VARIABLE_TYPES.includes(type);
}

/** Every placeholder name of the text, once each, in the order of first appearance. */
export function extractVariableNames(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(placeholderPattern())) {
    const name = match[1]!;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

export function hasVariables(text: string): boolean {
  return PLACEHOLDER_TEST.test(text);
}

/** Replaces each placeholder that has an entry in `values` (empty text included); others stay. */
export function fillVariables(text: string, values: Readonly<Record<string, string>>): string {
  return text.replace(placeholderPattern(), (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? values[name]! : whole,
  );
}

/** Starting values: the default when not empty, else the first option, else empty text. */
export function initialVariableValues(variables: readonly SnippetVariable[] | null | undefined): Record<string, string> {
  const values: Record<string, string> = {};
  for (const variable of variables ?? []) {
    if (variable.defaultValue) values[variable.name] = variable.defaultValue;
    else values[variable.name] = variable.options?.[0] ?? "";
  }
  return values;
}

/** One variable per placeholder of the command, in order; existing records are kept whole. */
export function syncVariables(command: string, variables: readonly SnippetVariable[] | null | undefined): SnippetVariable[] {
  const existing = new Map((variables ?? []).map((variable) => [variable.name, variable]));
  return extractVariableNames(command).map((name) => existing.get(name) ?? { name, options: [] });
}

/** The next (+1) or previous (-1) option, wrapping; the first option when the value is none of them. */
export function cycleOption(variable: SnippetVariable, current: string, direction: 1 | -1): string {
  const options = variable.options ?? [];
  if (options.length === 0) return current;
  const position = options.indexOf(current);
  if (position < 0) return options[0]!;
  return options[(position + direction + options.length) % options.length]!;
}

/** Hides a value but its ends: "abc•••xyz"; short values become dots only (at most eight). */
export function maskValue(value: string, keep = 3): string {
  if (value.length === 0) return "";
  if (value.length <= keep * 2 + 3) return "•".repeat(Math.min(value.length, 8));
  return `${value.slice(0, keep)}•••${value.slice(-keep)}`;
}
