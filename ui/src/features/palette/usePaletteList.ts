// The palette's visible list: the stored answer narrowed by the typed query while a newer search
// is in flight, then by the filter bar's tags and folder, pinned first; and what the filter bar
// offers for it.
import { useCallback, useMemo, useState } from "react";
import type { SnippetRow } from "../library/libraryRows";
import type { Folder, Tag } from "./types";
import { availableFilters, filterBarFilter, keywordFilter, pinnedFirst, SEARCH_ANSWER_LIMIT } from "./visibleList";

interface PaletteListInput {
  snippets: SnippetRow[];
  answeredQuery: string | null;
  searchQuery: string;
  tags: Tag[];
  folders: Folder[];
  alwaysShowFilter: boolean;
}

export function usePaletteList({ snippets, answeredQuery, searchQuery, tags, folders, alwaysShowFilter }: PaletteListInput) {
  const [activeTagIds, setActiveTagIds] = useState<string[]>([]);
  const [activeFolderId, setActiveFolderId] = useState<string | null>(null);

  const tagsById = useMemo(() => new Map(tags.map((tag) => [tag.id, tag])), [tags]);

  // The visible list. The answer to the current query is the core's own search (which also reads
  // notes, which rows do not hold); while a newer search is in flight, the rows are narrowed here,
  // at most to as many as that search can answer.
  const keywordFiltered = useMemo(
    () => (answeredQuery === searchQuery ? snippets : keywordFilter(snippets, searchQuery, tagsById, SEARCH_ANSWER_LIMIT)),
    [snippets, answeredQuery, searchQuery, tagsById],
  );
  const visible = useMemo(
    () => pinnedFirst(filterBarFilter(keywordFiltered, activeTagIds, activeFolderId)),
    [keywordFiltered, activeTagIds, activeFolderId],
  );
  // Active tags stay offered even when the new query's rows do not use them, so they can be released.
  // Only worked out when the bar may show: with no query, the whole library's rows are not read.
  const filterBarPossible = alwaysShowFilter || (searchQuery.trim() !== "" && keywordFiltered.length > 0);
  const available = useMemo(
    () => (filterBarPossible ? availableFilters(keywordFiltered, tags, folders, activeTagIds) : { tags: [], folders: [] }),
    [filterBarPossible, keywordFiltered, tags, folders, activeTagIds],
  );
  const showFilterBar = (available.tags.length > 0 || available.folders.length > 0) && filterBarPossible;

  const clearFilters = useCallback(() => {
    setActiveTagIds([]);
    setActiveFolderId(null);
  }, []);

  const toggleTag = useCallback((id: string) => {
    setActiveTagIds((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id]));
  }, []);

  return {
    tagsById,
    visible,
    available,
    showFilterBar,
    activeTagIds,
    activeFolderId,
    toggleTag,
    chooseFolder: setActiveFolderId,
    clearFilters,
  };
}
