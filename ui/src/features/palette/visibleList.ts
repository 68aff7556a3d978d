// The rows the palette shows: the stored search answer filtered by the current query's keywords
// (so the list is right while a newer search is in flight) and by the filter bar, pinned first.
// With the whole library (100,000 rows) in the answer, a step that changes nothing hands back the
// list it was given, and the keyword filter stops at the core's own limit of a search answer.
import type { Folder, Tag } from "./types";

/** What the filters read of a row; a row without notes is matched by its other texts. */
export interface ListedSnippet {
  id: string;
  title: string;
  command: string;
  folderId: string | null;
  isPinned: boolean;
  tagIds: readonly string[];
  notes?: string | null;
}

/** The core answers a keyword search with at most this many snippets. */
export const SEARCH_ANSWER_LIMIT = 50;

/**
 * The rows holding every keyword (in the title, command, notes or a tag's name), in their order,
 * at most `limit` of them. Texts are lower-cased as they are compared: keeping lower-cased copies
 * of a whole library costs more, the first time, than every later comparison saves.
 */
export function keywordFilter<T extends ListedSnippet>(
  snippets: readonly T[],
  query: string,
  tagsById: ReadonlyMap<string, Tag>,
  limit = Infinity,
): readonly T[] {
  const keywords = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (keywords.length === 0) return snippets;
  const tagNames = new Map<string, string>();
  for (const [id, tag] of tagsById) tagNames.set(id, tag.name.toLowerCase());
  const holds = (snippet: T, keyword: string) =>
    snippet.title.toLowerCase().includes(keyword) ||
    snippet.command.toLowerCase().includes(keyword) ||
    (snippet.notes ?? "").toLowerCase().includes(keyword) ||
    snippet.tagIds.some((id) => (tagNames.get(id) ?? "").includes(keyword));
  const kept: T[] = [];
  for (const snippet of snippets) {
    if (kept.length >= limit) break;
    if (keywords.every((keyword) => holds(snippet, keyword))) kept.push(snippet);
  }
  return kept;
}

export function filterBarFilter<T extends ListedSnippet>(
  snippets: readonly T[],
  activeTagIds: readonly string[],
  activeFolderId: string | null,
): readonly T[] {
  if (activeTagIds.length === 0 && activeFolderId === null) return snippets;
  return snippets.filter(
    (snippet) =>
      (activeTagIds.length === 0 || snippet.tagIds.some((id) => activeTagIds.includes(id))) &&
      (activeFolderId === null || snippet.folderId === activeFolderId),
  );
}

/** Pinned snippets ahead of the others; the search's order otherwise (the core's answers already are). */
export function pinnedFirst<T extends ListedSnippet>(snippets: readonly T[]): readonly T[] {
  const firstUnpinned = snippets.findIndex((snippet) => !snippet.isPinned);
  if (firstUnpinned < 0) return snippets;
  let ordered = true;
  for (let i = firstUnpinned + 1; i < snippets.length && ordered; i++) ordered = !snippets[i]!.isPinned;
  if (ordered) return snippets;
  return [...snippets.filter((snippet) => snippet.isPinned), ...snippets.filter((snippet) => !snippet.isPinned)];
}

/** Tags used by the given snippets or active (in tag order) and the folders holding the snippets. */
export function availableFilters(
  snippets: readonly ListedSnippet[],
  tags: readonly Tag[],
  folders: readonly Folder[],
  activeTagIds: readonly string[] = [],
): { tags: Tag[]; folders: Folder[] } {
  const usedTags = new Set<string>(activeTagIds);
  const usedFolders = new Set<string>();
  for (const snippet of snippets) {
    for (const id of snippet.tagIds) usedTags.add(id);
    if (snippet.folderId) usedFolders.add(snippet.folderId);
  }
  return {
    tags: tags.filter((tag) => usedTags.has(tag.id)),
    folders: folders.filter((folder) => usedFolders.has(folder.id)),
  };
}
