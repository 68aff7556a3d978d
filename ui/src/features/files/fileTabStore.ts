// The open files of a window (the file panel's, or a file-viewer window's own copy): at most ten
// tabs, saves, zoom, and the changes other programs make on disk to open files.
import { create } from "zustand";
import { takeFirst } from "../../app/firstContent";
import { errorText } from "../../lib/bridge";
import { fileContentApi } from "../../lib/api/library";
import { baseName, isWatchedFile } from "./filesModel";
import { watchFolder } from "./folderWatch";

export type ViewMode = "preview" | "edit" | "split" | "diff";

export interface FileTab {
  id: string;
  filePath: string;
  fileName: string;
  content: string;
  originalContent: string;
  isDirty: boolean;
  isLoading: boolean;
  viewMode: ViewMode;
  scrollTop: number;
  zoomLevel: number;
  hasExternalChange: boolean;
}

export const MAX_TABS = 10;
export const OWN_WRITE_MS = 500;

interface FileTabState {
  tabs: FileTab[];
  activeTabId: string | null;
  watched: Map<string, () => void>;
  recentWrites: Map<string, number>;

  /** Opens (or shows) the file; rejects with the core's text when it cannot be read. */
  openFile: (path: string) => Promise<void>;
  closeTab: (id: string) => void;
  /** Writes a dirty tab; rejects with the core's text and leaves the tab dirty. */
  saveFile: (id: string) => Promise<void>;
  updateContent: (id: string, content: string) => void;
  setViewMode: (id: string, mode: ViewMode) => void;
  setScrollTop: (id: string, scrollTop: number) => void;
  setZoomLevel: (id: string, zoom: number) => void;
  setActiveTab: (id: string) => void;
  handleFileEvents: (paths: readonly string[]) => Promise<void>;
  reloadFile: (id: string) => Promise<void>;
  dismissExternalChange: (id: string) => void;
  startWatching: (folder: string) => Promise<void>;
  stopWatching: (folder: string) => void;
  stopAllWatching: () => void;
}

function newTabId(): string {
  return `tab-${Date.now()}-${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`;
}

export function clampZoom(zoom: number): number {
  return Math.min(3, Math.max(0.5, Math.round(zoom * 100) / 100));
}

export const useFileTabStore = create<FileTabState>((set, get) => {
  const patch = (id: string, change: Partial<FileTab>) =>
    set((state) => ({ tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, ...change } : tab)) }));

  /** Removes the tab after a failed read; the first other tab becomes active. */
  const dropTab = (id: string) =>
    set((state) => {
      const tabs = state.tabs.filter((tab) => tab.id !== id);
      const activeTabId = state.activeTabId === id ? (tabs[0]?.id ?? null) : state.activeTabId;
      return { tabs, activeTabId };
    });

  const reread = async (id: string, clearFlags: boolean) => {
    const tab = get().tabs.find((candidate) => candidate.id === id);
    if (!tab) return;
    try {
      const text = await fileContentApi.read(tab.filePath);
      patch(id, { content: text, originalContent: text, isDirty: false, ...(clearFlags ? { hasExternalChange: false } : {}) });
    } catch {
      dropTab(id);
    }
  };

  return {
    tabs: [],
    activeTabId: null,
    watched: new Map(),
    recentWrites: new Map(),

    async openFile(path) {
      const open = get().tabs.find((tab) => tab.filePath === path);
      if (open) {
        set({ activeTabId: open.id });
        return;
      }
      const tab: FileTab = {
        id: newTabId(),
        filePath: path,
        fileName: baseName(path),
        content: "",
        originalContent: "",
        isDirty: false,
        isLoading: true,
        viewMode: "preview",
        scrollTop: 0,
        zoomLevel: 1,
        hasExternalChange: false,
      };
      set((state) => {
        let tabs = state.tabs;
        if (tabs.length >= MAX_TABS) {
          const evicted = tabs.find((candidate) => !candidate.isDirty && candidate.id !== state.activeTabId);
          if (evicted) tabs = tabs.filter((candidate) => candidate.id !== evicted.id);
        }
        return { tabs: [...tabs, tab], activeTabId: tab.id };
      });
      try {
        const text = await (takeFirst<string>("file", path) ?? fileContentApi.read(path));
        patch(tab.id, { content: text, originalContent: text, isLoading: false });
      } catch (error) {
        dropTab(tab.id);
        throw errorText(error);
      }
    },

    closeTab(id) {
      set((state) => {
        const at = state.tabs.findIndex((tab) => tab.id === id);
        if (at < 0) return state;
        const tabs = state.tabs.filter((tab) => tab.id !== id);
        const activeTabId = state.activeTabId === id ? (tabs[at]?.id ?? tabs[tabs.length - 1]?.id ?? null) : state.activeTabId;
        return { tabs, activeTabId };
      });
    },

    async saveFile(id) {
      const tab = get().tabs.find((candidate) => candidate.id === id);
      if (!tab || !tab.isDirty) return;
      const content = tab.content;
      get().recentWrites.set(tab.filePath, Date.now());
      setTimeout(() => get().recentWrites.delete(tab.filePath), OWN_WRITE_MS);
      try {
        await fileContentApi.write(tab.filePath, content);
      } catch (error) {
        throw errorText(error);
      }
      set((state) => ({
        tabs: state.tabs.map((candidate) =>
          candidate.id === id ? { ...candidate, originalContent: content, isDirty: candidate.content !== content } : candidate,
        ),
      }));
    },

    updateContent(id, content) {
      set((state) => ({
        tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, content, isDirty: content !== tab.originalContent } : tab)),
      }));
    },
    setViewMode: (id, viewMode) => patch(id, { viewMode }),
    setScrollTop: (id, scrollTop) => patch(id, { scrollTop }),
    setZoomLevel: (id, zoom) => patch(id, { zoomLevel: clampZoom(zoom) }),
    setActiveTab: (id) => set({ activeTabId: id }),

    async handleFileEvents(paths) {
      const now = Date.now();
      const jobs: Promise<void>[] = [];
      for (const path of new Set(paths)) {
        const written = get().recentWrites.get(path);
        if (written !== undefined && now - written < OWN_WRITE_MS) continue;
        const tab = get().tabs.find((candidate) => candidate.filePath === path);
        if (!tab || tab.isLoading) continue;
        if (tab.isDirty) patch(tab.id, { hasExternalChange: true });
        else jobs.push(reread(tab.id, false));
      }
      await Promise.all(jobs);
    },

    reloadFile: (id) => reread(id, true),
    dismissExternalChange: (id) => patch(id, { hasExternalChange: false }),

    async startWatching(folder) {
      const { watched } = get();
      if (watched.has(folder)) return;
      const placeholder = () => undefined;
      watched.set(folder, placeholder);
      try {
        const stop = await watchFolder(folder, (paths) => void get().handleFileEvents(paths.filter(isWatchedFile)));
        if (watched.get(folder) === placeholder) watched.set(folder, stop);
        else stop(); // released while it was starting
      } catch (error) {
        if (watched.get(folder) === placeholder) watched.delete(folder);
        console.error("[watchDir] watch failed:", error);
      }
    },
    stopWatching(folder) {
      const { watched } = get();
      const stop = watched.get(folder);
      watched.delete(folder);
      stop?.();
    },
    stopAllWatching() {
      const { watched } = get();
      for (const stop of watched.values()) stop();
      watched.clear();
    },
  };
});
