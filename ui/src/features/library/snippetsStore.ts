// The library's records in this window: snippets (all, one folder's, or a search result) as list
// rows, folders and tags, the view, tag filter, search text and selection, with the selected
// snippet's full record. One store serves the library page and the Commands panel. Every operation
// calls the core and then updates the lists in place; a failing call rejects with the core's text
// and changes nothing. Long answers are read a piece per task (`rowsFromReply`).
import { create } from "zustand";
import { isDesktopShell } from "../../lib/bridge";
import { foldersApi, packsApi, searchApi, snippetsApi, tagsApi, type JsonRecord } from "../../lib/api";
import { mockSnippets } from "../palette/mockSnippets";
import type { Folder, SnippetVariable, SnippetWithTags, Tag } from "../palette/types";
import { VIEW_ALL } from "./libraryModel";
import { toRow, toSnippet, type SnippetRow } from "./libraryRows";
import { rowsFromReply } from "./rowsReader";

export type { SnippetRow } from "./libraryRows";

export interface SnippetInput {
  title?: string;
  command?: string;
  folderId?: string | null;
  tagIds?: string[];
  notes?: string | null;
  variables?: SnippetVariable[];
}

export interface FolderInput {
  name?: string;
  sortOrder?: number;
}

export interface TagInput {
  name?: string;
  color?: string | null;
}

export const sampleFolders: Folder[] = [
  { id: "sample-folder-git", name: "Git", sortOrder: 0 },
  { id: "sample-folder-docker", name: "Docker", sortOrder: 1 },
];
export const sampleTags: Tag[] = [
  { id: "sample-tag-vcs", name: "vcs", color: "lime" },
  { id: "sample-tag-ops", name: "ops", color: "sky" },
];

interface SnippetsState {
  /** The loaded snippets as list rows, in the core's order. */
  snippets: SnippetRow[];
  folders: Folder[];
  tags: Tag[];
  selectedSnippetId: string | null;
  /** The selected snippet's full record, once read (none while it is being read). */
  selectedSnippet: SnippetWithTags | null;
  activeFolderId: string | null;
  activeTagIds: string[];
  searchQuery: string;
  isLoading: boolean;
  error: string | null;
  /** A first load has finished in this window (a later visit shows the lists while they reload). */
  loadedOnce: boolean;

  loadData: () => Promise<void>;
  setActiveFolder: (id: string | null) => Promise<void>;
  search: (text: string) => Promise<void>;
  createSnippet: (input: SnippetInput) => Promise<SnippetWithTags>;
  updateSnippet: (id: string, input: SnippetInput) => Promise<SnippetWithTags>;
  deleteSnippet: (id: string) => Promise<void>;
  toggleSnippetPin: (id: string) => Promise<void>;
  createFolder: (input: FolderInput) => Promise<Folder>;
  updateFolder: (id: string, input: FolderInput) => Promise<Folder>;
  /** With `withSnippets`, every snippet of the folder goes too, loaded or not. */
  deleteFolder: (id: string, withSnippets?: boolean) => Promise<void>;
  createTag: (input: TagInput) => Promise<Tag>;
  updateTag: (id: string, input: TagInput) => Promise<Tag>;
  deleteTag: (id: string) => Promise<void>;
  toggleTag: (id: string) => void;
  setSearchQuery: (text: string) => void;
  /** Selects a snippet and reads its full record. */
  setSelectedSnippet: (id: string | null) => void;
  /** Selects a snippet whose full record is at hand (one just made). */
  selectRecord: (snippet: SnippetWithTags) => void;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function list<T>(answer: unknown, what: string): T[] {
  if (!Array.isArray(answer)) throw `Failed to load ${what}: unexpected answer`;
  return answer as T[];
}

const replaceById = <T extends { id: string }>(items: T[], item: T) => items.map((old) => (old.id === item.id ? item : old));

/** A snippet's full record: from the core, or outside the desktop application from the samples. */
export async function readSnippet(id: string): Promise<SnippetWithTags> {
  if (!isDesktopShell()) {
    const sample = mockSnippets.find((snippet) => snippet.id === id);
    if (!sample) throw `Snippet not found: ${id}`;
    return sample;
  }
  return toSnippet(await snippetsApi.getById(id));
}

// Each load of the snippet list is numbered; only the latest one's answer is kept.
let listLoads = 0;

// The whole library's rows as last read, with the host's mark of the reply text they were read
// from: while the store still holds those very rows, a load names the mark, and an unchanged
// library is not sent and read again.
let wholeRead: { rows: SnippetRow[]; mark: string } | null = null;

async function readWholeLibrary(held: SnippetRow[]): Promise<SnippetRow[]> {
  const known = wholeRead !== null && wholeRead.rows === held ? wholeRead : null;
  const reply = await snippetsApi.getAllText(undefined, known?.mark);
  if (reply.same && known !== null && reply.mark === known.mark) return known.rows;
  const rows = await rowsFromReply(reply.pieces, "snippets", undefined, held);
  wholeRead = reply.mark !== null ? { rows, mark: reply.mark } : null;
  return rows;
}

export const useSnippetsStore = create<SnippetsState>((set, get) => ({
  snippets: [],
  folders: [],
  tags: [],
  selectedSnippetId: null,
  selectedSnippet: null,
  activeFolderId: null,
  activeTagIds: [],
  searchQuery: "",
  isLoading: false,
  error: null,
  loadedOnce: false,

  async loadData() {
    const samples = { snippets: mockSnippets.map((snippet) => toRow(snippet)), folders: [...sampleFolders], tags: [...sampleTags] };
    const load = ++listLoads;
    if (!isDesktopShell()) {
      set({ ...samples, isLoading: false, error: null, loadedOnce: true });
      return;
    }
    set({ isLoading: true });
    try {
      const [snippets, folders, tags] = await Promise.all([
        readWholeLibrary(get().snippets),
        foldersApi.getAll(),
        tagsApi.getAll(),
      ]);
      if (load !== listLoads) return;
      set({
        snippets,
        folders: list<Folder>(folders, "folders"),
        tags: list<Tag>(tags, "tags"),
        isLoading: false,
        error: null,
        loadedOnce: true,
      });
      refreshSelected();
    } catch (error) {
      if (load === listLoads) set({ ...samples, isLoading: false, error: errorText(error), loadedOnce: true });
      throw error;
    }
  },

  async setActiveFolder(id) {
    set({ activeFolderId: id });
    if (!isDesktopShell() || !id) return;
    const load = ++listLoads;
    const snippets = await rowsFromReply((await snippetsApi.getAllText(id)).pieces, "folder snippets", undefined, get().snippets);
    if (load === listLoads && get().activeFolderId === id) set({ snippets });
  },

  async search(text) {
    set({ searchQuery: text });
    if (!isDesktopShell()) return;
    const load = ++listLoads;
    const snippets = await rowsFromReply((await searchApi.searchText(text)).pieces, "search results", undefined, get().snippets);
    if (load === listLoads && get().searchQuery === text) set({ snippets });
  },

  async createSnippet(input) {
    const snippet = toSnippet(await snippetsApi.create(input as JsonRecord));
    set((state) => ({ snippets: [toRow(snippet), ...state.snippets] }));
    return snippet;
  },

  async updateSnippet(id, input) {
    const snippet = toSnippet(await snippetsApi.update(id, input as JsonRecord));
    set((state) => ({
      snippets: replaceById(state.snippets, toRow(snippet)),
      selectedSnippet: state.selectedSnippetId === snippet.id ? snippet : state.selectedSnippet,
    }));
    return snippet;
  },

  async deleteSnippet(id) {
    await snippetsApi.delete(id);
    set((state) => {
      const wasSelected = state.selectedSnippetId === id;
      return {
        snippets: state.snippets.filter((snippet) => snippet.id !== id),
        selectedSnippetId: wasSelected ? null : state.selectedSnippetId,
        selectedSnippet: wasSelected ? null : state.selectedSnippet,
      };
    });
  },

  async toggleSnippetPin(id) {
    const isPinned = (await snippetsApi.togglePin(id)) === true;
    set((state) => ({
      snippets: state.snippets.map((snippet) => (snippet.id === id ? { ...snippet, isPinned } : snippet)),
      selectedSnippet: state.selectedSnippet?.id === id ? { ...state.selectedSnippet, isPinned } : state.selectedSnippet,
    }));
  },

  async createFolder(input) {
    const folder = (await foldersApi.create(input as JsonRecord)) as unknown as Folder;
    set((state) => ({ folders: [...state.folders, folder] }));
    return folder;
  },

  async updateFolder(id, input) {
    const folder = (await foldersApi.update(id, input as JsonRecord)) as unknown as Folder;
    set((state) => ({ folders: replaceById(state.folders, folder) }));
    return folder;
  },

  async deleteFolder(id, withSnippets = false) {
    if (withSnippets) {
      const inFolder = await rowsFromReply((await snippetsApi.getAllText(id)).pieces, "folder snippets");
      for (const snippet of inFolder) await get().deleteSnippet(snippet.id);
    }
    await foldersApi.delete(id);
    set((state) => ({
      folders: state.folders.filter((folder) => folder.id !== id),
      activeFolderId: state.activeFolderId === id ? null : state.activeFolderId,
      snippets: withSnippets ? state.snippets : state.snippets.map((s) => (s.folderId === id ? { ...s, folderId: null } : s)),
    }));
    try {
      await packsApi.removeInstalledByFolder(id);
    } catch (error) {
      console.info("No installed pack record for folder:", id, error);
    }
  },

  async createTag(input) {
    const tag = (await tagsApi.create(input as JsonRecord)) as unknown as Tag;
    set((state) => ({ tags: [...state.tags, tag] }));
    return tag;
  },

  async updateTag(id, input) {
    const tag = (await tagsApi.update(id, input as JsonRecord)) as unknown as Tag;
    set((state) => ({ tags: replaceById(state.tags, tag) }));
    return tag;
  },

  async deleteTag(id) {
    await tagsApi.delete(id);
    set((state) => ({
      tags: state.tags.filter((tag) => tag.id !== id),
      activeTagIds: state.activeTagIds.filter((tagId) => tagId !== id),
      snippets: state.snippets.map((snippet) =>
        snippet.tagIds.includes(id) ? { ...snippet, tagIds: snippet.tagIds.filter((tagId) => tagId !== id) } : snippet,
      ),
      selectedSnippet:
        state.selectedSnippet && state.selectedSnippet.tagIds.includes(id)
          ? { ...state.selectedSnippet, tagIds: state.selectedSnippet.tagIds.filter((tagId) => tagId !== id) }
          : state.selectedSnippet,
    }));
  },

  toggleTag(id) {
    set((state) => ({
      activeTagIds: state.activeTagIds.includes(id)
        ? state.activeTagIds.filter((tagId) => tagId !== id)
        : [...state.activeTagIds, id],
    }));
  },

  setSearchQuery(text) {
    set({ searchQuery: text });
  },

  setSelectedSnippet(id) {
    const same = id !== null && get().selectedSnippet?.id === id;
    set({ selectedSnippetId: id, selectedSnippet: same ? get().selectedSnippet : null });
    if (id !== null && !same) void readSelected(id);
  },

  selectRecord(snippet) {
    set({ selectedSnippetId: snippet.id, selectedSnippet: snippet });
  },
}));

/** Reads the selected snippet's full record; an answer for an earlier selection is dropped. */
async function readSelected(id: string): Promise<void> {
  try {
    const snippet = await readSnippet(id);
    if (useSnippetsStore.getState().selectedSnippetId === id) useSnippetsStore.setState({ selectedSnippet: snippet });
  } catch (error) {
    console.error("Failed to load snippet:", error);
  }
}

/** After a reload the selected snippet is read again (another window may have changed it). */
function refreshSelected(): void {
  const id = useSnippetsStore.getState().selectedSnippetId;
  if (id !== null) void readSelected(id);
}

/**
 * The whole library with every field of every snippet, read for the moment (a backup): the store
 * itself keeps list rows only.
 */
export async function fullLibrary(): Promise<{ snippets: SnippetWithTags[]; folders: Folder[]; tags: Tag[] }> {
  if (!isDesktopShell()) return { snippets: [...mockSnippets], folders: [...sampleFolders], tags: [...sampleTags] };
  const [snippets, folders, tags] = await Promise.all([snippetsApi.getAll(), foldersApi.getAll(), tagsApi.getAll()]);
  return {
    snippets: list<JsonRecord>(snippets, "snippets").map(toSnippet),
    folders: list<Folder>(folders, "folders"),
    tags: list<Tag>(tags, "tags"),
  };
}

/** The view the sidebar shows as chosen: none reads as "all". */
export function currentView(state: Pick<SnippetsState, "activeFolderId">): string {
  return state.activeFolderId ?? VIEW_ALL;
}

let firstLoad: Promise<void> | null = null;

/**
 * A view's first load of the whole library: joins such a load already on its way (the Commands
 * panel's, at start, when the library page opens meanwhile) instead of starting a second one that
 * would make the page wait for both.
 */
export function loadLibraryOnce(): Promise<void> {
  if (firstLoad) return firstLoad;
  const loading = useSnippetsStore.getState().loadData();
  firstLoad = loading;
  const clear = () => {
    if (firstLoad === loading) firstLoad = null;
  };
  loading.then(clear, clear);
  return loading;
}

/** The library as the core has it now: the current search again, or every snippet. */
export function reloadLibrary(): Promise<void> {
  const state = useSnippetsStore.getState();
  if (state.searchQuery !== "" && isDesktopShell() && state.loadedOnce) return state.search(state.searchQuery);
  return state.loadData();
}

let pendingReload: Promise<unknown> | null = null;

/**
 * One reload for one "snippets-changed" event, however many views of this window hold the library
 * (the library page and the Commands panel both listen): the calls made while the event is being
 * delivered share the first caller's reload.
 */
export function reloadOnce(reload: () => Promise<unknown>): Promise<unknown> {
  if (pendingReload) return pendingReload;
  const started = reload();
  pendingReload = started;
  queueMicrotask(() => {
    pendingReload = null;
  });
  return started;
}
