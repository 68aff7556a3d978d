// The rows the palette shows: the stored search answer filtered by the current query's keywords
// (so the list is right while a newer search is in flight) and by the filter bar, pinned first.
import type { Folder, SnippetWithTags, Tag } from "./types";

// A snippet's own searched texts in lower case, kept while the answer holding it is: with a whole
// library every key would otherwise lower-case every title and command again.
const lowered = new WeakMap<SnippetWithTags, string[]>();
function ownFields(snippet: SnippetWithTags): string[] {
  let fields = lowered.get(snippet);
  if (!fields) {
    fields = [snippet.title.toLowerCase(), snippet.command.toLowerCase(), (snippet.notes ?? "").toLowerCase()];
    lowered.set(snippet, fields);
  }
  return fields;
}

export function keywordFilter(
  snippets: readonly SnippetWithTags[],
  query: string,
  tagsById: ReadonlyMap<string, Tag>,
): SnippetWithTags[] {
  const keywords = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (keywords.length === 0) return [...snippets];
  return snippets.filter((snippet) => {
    const fields = ownFields(snippet);
    return keywords.every(
      (keyword) =>
        fields.some((field) => field.includes(keyword)) ||
        snippet.tagIds.some((id) => (tagsById.get(id)?.name ?? "").toLowerCase().includes(keyword)),
    );
  });
}

export function filterBarFilter(
  snippets: readonly SnippetWithTags[],
  activeTagIds: readonly string[],
  activeFolderId: string | null,
): SnippetWithTags[] {
  return snippets.filter(
    (snippet) =>
      (activeTagIds.length === 0 || snippet.tagIds.some((id) => activeTagIds.includes(id))) &&
      (activeFolderId === null || snippet.folderId === activeFolderId),
  );
}

/** Pinned snippets ahead of the others; the search's order otherwise. */
export function pinnedFirst(snippets: readonly SnippetWithTags[]): SnippetWithTags[] {
  return [...snippets.filter((snippet) => snippet.isPinned), ...snippets.filter((snippet) => !snippet.isPinned)];
}

/** Tags used by the given snippets or active (in tag order) and the folders holding the snippets. */
export function availableFilters(
  snippets: readonly SnippetWithTags[],
  tags: readonly Tag[],
  folders: readonly Folder[],
  activeTagIds: readonly string[] = [],
): { tags: Tag[]; folders: Folder[] } {
  const usedTags = new Set([...snippets.flatMap((snippet) => snippet.tagIds), ...activeTagIds]);
  const usedFolders = new Set(snippets.map((snippet) => snippet.folderId).filter((id): id is string => !!id));
  return {
    tags: tags.filter((tag) => usedTags.has(tag.id)),
    folders: folders.filter((folder) => usedFolders.has(folder.id)),
  };
}
