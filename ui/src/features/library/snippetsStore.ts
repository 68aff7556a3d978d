// The library's records in this window: snippets (all, one folder's, or a search result), folders
// and tags, the view, tag filter, search text and selection. Every operation calls the core and
// then updates the lists in place; a failing call rejects with the core's text and changes nothing.
import { create } from "zustand";
import { isDesktopShell } from "../../lib/bridge";
import { foldersApi, packsApi, searchApi, snippetsApi, tagsApi, type JsonRecord } from "../../lib/api";
import { mockSnippets } from "../palette/mockSnippets";
import type { Folder, SnippetVariable, SnippetWithTags, Tag } from "../palette/types";
import { VIEW_ALL } from "./libraryModel";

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
  snippets: SnippetWithTags[];
  folders: Folder[];
  tags: Tag[];
  selectedSnippetId: string | null;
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
  setSelectedSnippet: (id: string | null) => void;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** A core snippet record in the page's form (absent fields as the list expects them). */
export function toSnippet(record: JsonRecord): SnippetWithTags {
  const value = record as Partial<SnippetWithTags>;
  return {
    id: String(value.id),
    title: value.title ?? "",
    command: value.command ?? "",
    folderId: value.folderId ?? null,
    notes: value.notes ?? null,
    isPinned: value.isPinned === true,
    variables: Array.isArray(value.variables) ? value.variables : null,
    createdAt: value.createdAt ?? 0,
    updatedAt: value.updatedAt ?? 0,
    tagIds: Array.isArray(value.tagIds) ? value.tagIds : [],
  };
}

function list<T>(answer: unknown, what: string): T[] {
  if (!Array.isArray(answer)) throw `Failed to load ${what}: unexpected answer`;
  return answer as T[];
}

const replaceById = <T extends { id: string }>(items: T[], item: T) => items.map((old) => (old.id === item.id ? item : old));

export const useSnippetsStore = create<SnippetsState>((set, get) => ({
  snippets: [],
  folders: [],
  tags: [],
  selectedSnippetId: null,
  activeFolderId: null,
  activeTagIds: [],
  searchQuery: "",
  isLoading: false,
  error: null,
  loadedOnce: false,

  async loadData() {
    const samples = { snippets: [...mockSnippets], folders: [...sampleFolders], tags: [...sampleTags] };
    if (!isDesktopShell()) {
      set({ ...samples, isLoading: false, error: null, loadedOnce: true });
      return;
    }
    set({ isLoading: true });
    try {
      const [snippets, folders, tags] = await Promise.all([snippetsApi.getAll(), foldersApi.getAll(), tagsApi.getAll()]);
      set({
        snippets: list<JsonRecord>(snippets, "snippets").map(toSnippet),
        folders: list<Folder>(folders, "folders"),
        tags: list<Tag>(tags, "tags"),
        isLoading: false,
        error: null,
        loadedOnce: true,
      });
    } catch (error) {
      set({ ...samples, isLoading: false, error: errorText(error), loadedOnce: true });
      throw error;
    }
  },

  async setActiveFolder(id) {
    set({ activeFolderId: id });
    if (!isDesktopShell() || !id) return;
    const snippets = list<JsonRecord>(await snippetsApi.getAll(id), "folder snippets").map(toSnippet);
    if (get().activeFolderId === id) set({ snippets });
  },

  async search(text) {
    set({ searchQuery: text });
    if (!isDesktopShell()) return;
    const snippets = list<JsonRecord>(await searchApi.search(text), "search results").map(toSnippet);
    if (get().searchQuery === text) set({ snippets });
  },

  async createSnippet(input) {
    const snippet = toSnippet(await snippetsApi.create(input as JsonRecord));
    set((state) => ({ snippets: [snippet, ...state.snippets] }));
    return snippet;
  },

  async updateSnippet(id, input) {
    const snippet = toSnippet(await snippetsApi.update(id, input as JsonRecord));
    set((state) => ({ snippets: replaceById(state.snippets, snippet) }));
    return snippet;
  },

  async deleteSnippet(id) {
    await snippetsApi.delete(id);
    set((state) => ({
      snippets: state.snippets.filter((snippet) => snippet.id !== id),
      selectedSnippetId: state.selectedSnippetId === id ? null : state.selectedSnippetId,
    }));
  },

  async toggleSnippetPin(id) {
    const isPinned = await snippetsApi.togglePin(id);
    set((state) => ({
      snippets: state.snippets.map((snippet) => (snippet.id === id ? { ...snippet, isPinned: isPinned === true } : snippet)),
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
      const inFolder = list<JsonRecord>(await snippetsApi.getAll(id), "folder snippets").map(toSnippet);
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
    set({ selectedSnippetId: id });
  },
}));

/** The view the sidebar shows as chosen: none reads as "all". */
export function currentView(state: Pick<SnippetsState, "activeFolderId">): string {
  return state.activeFolderId ?? VIEW_ALL;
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
