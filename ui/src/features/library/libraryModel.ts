// The library page's pure rules: which loaded snippets the list shows and in what order, the tag
// chip colours, the palette shortcut as key caps, and the notes an AI explanation becomes.
import { acceleratorKeys } from "../../lib/platform";
import type { ExplainResult } from "../ai/aiAssistant";
import type { SnippetRow } from "./libraryRows";

export const VIEW_ALL = "all";
export const VIEW_PINNED = "pinned";
export const VIEW_RECENT = "recent";
export const VIEWS = [VIEW_ALL, VIEW_PINNED, VIEW_RECENT] as const;
export const RECENT_LIMIT = 20;

/** A real folder id, not one of the three views and not none. */
export function isFolderView(view: string | null | undefined): view is string {
  return !!view && !(VIEWS as readonly string[]).includes(view);
}

type ListedSnippet = Pick<SnippetRow, "isPinned" | "updatedAt" | "folderId" | "tagIds">;

const newestFirst = (a: ListedSnippet, b: ListedSnippet) => b.updatedAt - a.updatedAt;
const listOrder = (a: ListedSnippet, b: ListedSnippet) => Number(b.isPinned) - Number(a.isPinned) || newestFirst(a, b);

/**
 * The rows in the list's order (pinned first, then newest first), equal keys kept in their order.
 * The core answers in that order already, and a change (a new, edited or pinned snippet) puts only
 * a few rows out of it: those are taken out, sorted and merged back, so a list of 100,000 costs
 * one pass instead of a sort.
 */
export function inListOrder<T extends ListedSnippet>(rows: readonly T[]): T[] {
  const kept: T[] = [];
  const strays: T[] = [];
  for (const row of rows) {
    const last = kept[kept.length - 1];
    if (last === undefined || listOrder(last, row) <= 0) kept.push(row);
    else strays.push(row);
  }
  if (strays.length === 0) return kept;
  if (strays.length > rows.length / 4) return [...rows].sort(listOrder);
  strays.sort(listOrder);
  const merged: T[] = new Array(rows.length);
  let k = 0;
  let s = 0;
  for (let i = 0; i < merged.length; i++) {
    // Among equal keys the kept row goes first: it stood before the stray (a stray is below a row
    // kept before it, so a row kept after it is above it), as a stable sort keeps them.
    merged[i] = s >= strays.length || (k < kept.length && listOrder(kept[k]!, strays[s]!) <= 0) ? kept[k++]! : strays[s++]!;
  }
  return merged;
}

/** The rows of the list: the view, then the tag filter, then pinned first and newest first. */
export function visibleSnippets<T extends ListedSnippet>(snippets: readonly T[], view: string | null, activeTagIds: readonly string[]): T[] {
  let rows: T[];
  if (view === VIEW_PINNED) rows = snippets.filter((snippet) => snippet.isPinned);
  else if (view === VIEW_RECENT) rows = newest(snippets, RECENT_LIMIT);
  else if (isFolderView(view)) rows = snippets.filter((snippet) => snippet.folderId === view);
  else rows = snippets as T[];
  if (activeTagIds.length > 0) {
    const wanted = new Set(activeTagIds);
    rows = rows.filter((snippet) => snippet.tagIds.some((id) => wanted.has(id)));
  }
  return inListOrder(rows);
}

/** The `limit` rows updated last, newest first (ties in their order), in one pass. */
function newest<T extends ListedSnippet>(snippets: readonly T[], limit: number): T[] {
  const best: T[] = [];
  for (const snippet of snippets) {
    if (best.length === limit && newestFirst(best[limit - 1]!, snippet) <= 0) continue;
    let at = best.length;
    while (at > 0 && newestFirst(best[at - 1]!, snippet) > 0) at--;
    best.splice(at, 0, snippet);
    if (best.length > limit) best.pop();
  }
  return best;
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
