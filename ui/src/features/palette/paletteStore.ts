// The palette window's store: the last search answer as list rows, the query it was searched
// with, the selected row and the action panel. A short answer (a keyword search's, at most 50)
// keeps its full records beside the rows; the whole library's answer is held as rows only, and a
// snippet's full record is read when it is needed (`paletteRecord`). Outside the desktop
// application it works on sample snippets.
import { create } from "zustand";
import { isDesktopShell, type ReplyText } from "../../lib/bridge";
import { searchApi } from "../../lib/api";
import { PIECES_THRESHOLD, toRow, toSnippet, type SnippetRow } from "../library/libraryRows";
import { READING_DROPPED, rowsFromReply } from "../library/rowsReader";
import { mockSnippets } from "./mockSnippets";
import type { SnippetWithTags } from "./types";

export type { SnippetRow } from "../library/libraryRows";

/** Entries of the action panel: the five actions, then Explain and Optimize. */
export const ACTION_ENTRY_COUNT = 7;

const NO_RECORDS: ReadonlyMap<string, SnippetWithTags> = new Map();

interface PaletteState {
  searchQuery: string;
  selectedIndex: number;
  isActionPanelOpen: boolean;
  selectedActionIndex: number;
  /** The last answer's rows, in its order. */
  snippets: SnippetRow[];
  /** The query the rows answer (null before the first answer). */
  answeredQuery: string | null;
  /** Full records of the last answer when it was short; none for the whole library. */
  records: ReadonlyMap<string, SnippetWithTags>;
  /** The whole library's last answer, for a query typed back to blank. */
  wholeLibrary: Answer | null;
  isLoading: boolean;
  /**
   * Sets the typed query and searches with it. A blank query shows the whole library's last answer
   * again when one is held, without asking for it: 100,000 records take the host and the page
   * seconds to hand over, and each appearance loads them anew anyway.
   */
  setSearchQuery: (query: string) => Promise<void>;
  /** Empties the query and loads the whole library (the palette is hiding). */
  clearQuery: () => Promise<void>;
  search: (query: string) => Promise<void>;
  loadInitialData: () => Promise<void>;
  navigateUp: () => void;
  /** `visibleCount` is the number of rows the page shows now. */
  navigateDown: (visibleCount: number) => void;
  selectIndex: (index: number) => void;
  openActionPanel: () => void;
  closeActionPanel: () => void;
  toggleActionPanel: () => void;
  actionNavigateUp: () => void;
  actionNavigateDown: () => void;
}

interface Answer {
  snippets: SnippetRow[];
  records: ReadonlyMap<string, SnippetWithTags>;
  /** The host's mark of the long reply text the rows were read from (see `InvokeOptions.known`). */
  mark: string | null;
}

function withRecords(records: readonly SnippetWithTags[]): Answer {
  return { snippets: records.map((record) => toRow(record)), records: new Map(records.map((record) => [record.id, record])), mark: null };
}

/** What the list shows of an answer. */
const shown = ({ snippets, records }: Answer) => ({ snippets, records });

function sampleSearch(query: string): SnippetWithTags[] {
  const needle = query.toLowerCase();
  return mockSnippets.filter(
    (snippet) => snippet.title.toLowerCase().includes(needle) || snippet.command.toLowerCase().includes(needle),
  );
}

/**
 * A search reply as rows: a long one (the whole library) read a piece per task into rows only,
 * keeping the rows of `previous` that have not changed; a short one read at once with its records
 * kept. A reply that is the text `held` was read from is `held` again, unread.
 */
async function readAnswer(answer: ReplyText, wanted: () => boolean, previous: readonly SnippetRow[], held: Answer | null): Promise<Answer> {
  if (answer.same) {
    if (held === null || held.mark !== answer.mark) throw "Failed to search snippets: malformed reply from the desktop host";
    return held;
  }
  const { pieces } = answer;
  const text = pieces.length === 1 ? pieces[0]! : null;
  if (text === null || text.length >= PIECES_THRESHOLD) {
    return { snippets: await rowsFromReply(pieces, "search results", wanted, previous), records: NO_RECORDS, mark: answer.mark };
  }
  let reply: { ok?: unknown; value?: unknown; error?: unknown };
  try {
    reply = JSON.parse(text) as typeof reply;
  } catch {
    throw "Failed to search snippets: malformed reply from the desktop host";
  }
  if (reply === null || typeof reply !== "object" || typeof reply.ok !== "boolean") {
    throw "Failed to search snippets: malformed reply from the desktop host";
  }
  if (!reply.ok) throw String(reply.error);
  if (!Array.isArray(reply.value)) throw "Failed to search snippets: unexpected answer";
  return { ...withRecords((reply.value as Record<string, unknown>[]).map(toSnippet)), mark: answer.mark };
}

// Searches are numbered: the core answers the whole library off its main thread, so an earlier
// (longer) answer may come after a later one; only the latest search's answer is shown.
let searches = 0;
let wholeLoads = 0;

export const usePaletteStore = create<PaletteState>((set, get) => {
  async function answer(query: string, failure: string): Promise<void> {
    if (!isDesktopShell()) {
      set({ ...shown(withRecords(query === "" ? [...mockSnippets] : sampleSearch(query))), answeredQuery: query, isLoading: false });
      return;
    }
    const search = ++searches;
    if (query.trim() === "") wholeLoads++;
    set({ isLoading: true });
    try {
      // A long reading goes on while it is the latest search, or the whole library's (kept for a
      // query typed back to blank) and no newer load of the whole library has started.
      const started = wholeLoads;
      const wanted = () => search === searches || (query.trim() === "" && started === wholeLoads);
      // The whole library is asked naming the reply it was last read from: mostly nothing has
      // changed since, and 100,000 records are then neither sent nor read again.
      const held = query.trim() === "" ? get().wholeLibrary : null;
      const previous = held?.snippets ?? get().snippets;
      const found = await readAnswer(await searchApi.searchText(query, wanted, held?.mark), wanted, previous, held);
      if (search === searches) set({ ...shown(found), answeredQuery: query, isLoading: false });
      if (query.trim() === "") set({ wholeLibrary: found });
    } catch (error) {
      if (error === READING_DROPPED) return;
      console.error(failure, error);
      if (search === searches) set({ ...shown(withRecords([...mockSnippets])), answeredQuery: null, isLoading: false });
    }
  }

  return {
    searchQuery: "",
    selectedIndex: 0,
    isActionPanelOpen: false,
    selectedActionIndex: 0,
    snippets: [],
    answeredQuery: null,
    records: NO_RECORDS,
    wholeLibrary: null,
    isLoading: false,

    async setSearchQuery(query) {
      set({ searchQuery: query, selectedIndex: 0 });
      const { wholeLibrary } = get();
      if (query.trim() === "" && wholeLibrary && isDesktopShell()) {
        ++searches; // an answer still on its way is older than this
        set({ ...shown(wholeLibrary), answeredQuery: query, isLoading: false });
        return;
      }
      await get().search(query);
    },

    async clearQuery() {
      set({ searchQuery: "", selectedIndex: 0 });
      await get().search("");
    },

    search: (query) => answer(query, "Search error:"),

    loadInitialData: () => answer("", "Load initial data error:"),

    navigateUp() {
      const { selectedIndex } = get();
      if (selectedIndex > 0) set({ selectedIndex: selectedIndex - 1 });
    },
    navigateDown(visibleCount) {
      const { selectedIndex } = get();
      if (selectedIndex < visibleCount - 1) set({ selectedIndex: selectedIndex + 1 });
    },
    selectIndex(index) {
      set({ selectedIndex: index });
    },
    openActionPanel() {
      set({ isActionPanelOpen: true, selectedActionIndex: 0 });
    },
    closeActionPanel() {
      set({ isActionPanelOpen: false, selectedActionIndex: 0 });
    },
    toggleActionPanel() {
      set((state) => ({ isActionPanelOpen: !state.isActionPanelOpen, selectedActionIndex: 0 }));
    },
    actionNavigateUp() {
      set((state) => ({ selectedActionIndex: Math.max(0, state.selectedActionIndex - 1) }));
    },
    actionNavigateDown() {
      set((state) => ({ selectedActionIndex: Math.min(ACTION_ENTRY_COUNT - 1, state.selectedActionIndex + 1) }));
    },
  };
});
