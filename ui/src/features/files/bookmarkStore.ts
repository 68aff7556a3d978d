// The explorer's bookmarks of folders and files, in the order the core keeps them.
import { create } from "zustand";
import { explorerApi } from "../../lib/api/library";

export interface FileBookmark {
  id: string;
  name: string;
  path: string;
  isDir: boolean;
  sortOrder: number;
}

function toBookmark(raw: Record<string, unknown>): FileBookmark {
  return {
    id: String(raw.id ?? ""),
    name: String(raw.name ?? ""),
    path: String(raw.path ?? ""),
    isDir: raw.isDir === true,
    sortOrder: Number(raw.sortOrder ?? 0),
  };
}

interface BookmarkState {
  bookmarks: FileBookmark[];
  bookmarksLoaded: boolean;
  loadBookmarks: () => Promise<void>;
  addBookmark: (name: string, path: string, isDir: boolean) => Promise<void>;
  removeBookmark: (id: string) => Promise<void>;
  isBookmarked: (path: string) => boolean;
}

export const useBookmarkStore = create<BookmarkState>((set, get) => ({
  bookmarks: [],
  bookmarksLoaded: false,
  async loadBookmarks() {
    try {
      const raw = await explorerApi.getFileBookmarks();
      set({ bookmarks: Array.isArray(raw) ? raw.map(toBookmark) : [], bookmarksLoaded: true });
    } catch (error) {
      console.error("Failed to load bookmarks:", error);
    }
  },
  async addBookmark(name, path, isDir) {
    const added = await explorerApi.addFileBookmark(name, path, isDir);
    set((state) => ({ bookmarks: [...state.bookmarks, toBookmark(added)] }));
  },
  async removeBookmark(id) {
    await explorerApi.removeFileBookmark(id);
    set((state) => ({ bookmarks: state.bookmarks.filter((bookmark) => bookmark.id !== id) }));
  },
  isBookmarked: (path) => get().bookmarks.some((bookmark) => bookmark.path === path),
}));
