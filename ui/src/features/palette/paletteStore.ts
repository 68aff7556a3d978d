// The palette window's store: the last search answer, the query it was searched with, the
// selected row and the action panel. Outside the desktop application it works on sample snippets.
import { create } from "zustand";
import { isDesktopShell } from "../../lib/bridge";
import { searchApi } from "../../lib/api";
import { mockSnippets } from "./mockSnippets";
import type { SnippetWithTags } from "./types";

/** Entries of the action panel: the five actions, then Explain and Optimize. */
export const ACTION_ENTRY_COUNT = 7;

interface PaletteState {
  searchQuery: string;
  selectedIndex: number;
  isActionPanelOpen: boolean;
  selectedActionIndex: number;
  snippets: SnippetWithTags[];
  isLoading: boolean;
  setSearchQuery: (query: string) => Promise<void>;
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

function sampleSearch(query: string): SnippetWithTags[] {
  const needle = query.toLowerCase();
  return mockSnippets.filter(
    (snippet) => snippet.title.toLowerCase().includes(needle) || snippet.command.toLowerCase().includes(needle),
  );
}

function asSnippets(answer: unknown): SnippetWithTags[] {
  if (!Array.isArray(answer)) throw `Failed to search snippets: unexpected answer`;
  return answer as SnippetWithTags[];
}

// Searches are numbered: the core answers the whole library off its main thread, so an earlier
// (longer) answer may come after a later one; only the latest search's answer is shown.
let searches = 0;

export const usePaletteStore = create<PaletteState>((set, get) => ({
  searchQuery: "",
  selectedIndex: 0,
  isActionPanelOpen: false,
  selectedActionIndex: 0,
  snippets: [],
  isLoading: false,

  async setSearchQuery(query) {
    set({ searchQuery: query, selectedIndex: 0 });
    await get().search(query);
  },

  async search(query) {
    if (!isDesktopShell()) {
      set({ snippets: sampleSearch(query), isLoading: false });
      return;
    }
    const search = ++searches;
    set({ isLoading: true });
    try {
      const snippets = asSnippets(await searchApi.search(query));
      if (search === searches) set({ snippets, isLoading: false });
    } catch (error) {
      console.error("Search error:", error);
      if (search === searches) set({ snippets: [...mockSnippets], isLoading: false });
    }
  },

  async loadInitialData() {
    if (!isDesktopShell()) {
      set({ snippets: [...mockSnippets], isLoading: false });
      return;
    }
    const search = ++searches;
    set({ isLoading: true });
    try {
      const snippets = asSnippets(await searchApi.search(""));
      if (search === searches) set({ snippets, isLoading: false });
    } catch (error) {
      console.error("Load initial data error:", error);
      if (search === searches) set({ snippets: [...mockSnippets], isLoading: false });
    }
  },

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
}));
