// Git status and recent commits of the explorer's folder, polled every 5 s (15 s from 500 changed
// files). One timer for the page; an answer for a folder other than the one polled now is dropped.
import { create } from "zustand";
import { errorText } from "../../lib/bridge";
import { gitApi, type GitStatusInfo } from "../../lib/api/git";
import type { CommitRecord } from "./filesModel";

export const POLL_MS = 5000;
export const SLOW_POLL_MS = 15000;
export const SLOW_POLL_FROM = 500;

interface GitState {
  status: GitStatusInfo | null;
  commits: CommitRecord[];
  isLoading: boolean;
  error: string | null;
  currentPath: string | null;
  refresh: (path: string) => Promise<void>;
  loadLog: (path: string) => Promise<void>;
  startAutoRefresh: (path: string) => void;
  stopAutoRefresh: () => void;
  clear: () => void;
}

export function pollInterval(status: GitStatusInfo | null): number {
  return (status?.files?.length ?? 0) >= SLOW_POLL_FROM ? SLOW_POLL_MS : POLL_MS;
}

function toCommit(raw: Record<string, unknown>): CommitRecord {
  return {
    hash: String(raw.hash ?? ""),
    shortHash: String(raw.shortHash ?? ""),
    message: String(raw.message ?? ""),
    author: String(raw.author ?? ""),
    timestamp: Number(raw.timestamp ?? 0),
    body: String(raw.body ?? ""),
  };
}

let timer: ReturnType<typeof setInterval> | null = null;
let timerInterval = 0;

export const useGitStore = create<GitState>((set, get) => {
  const schedule = (path: string, interval: number) => {
    if (timer !== null) clearInterval(timer);
    timerInterval = interval;
    timer = setInterval(() => {
      const current = get().currentPath ?? path;
      void get().refresh(current);
      void get().loadLog(current);
    }, interval);
  };

  return {
    status: null,
    commits: [],
    isLoading: false,
    error: null,
    currentPath: null,

    async refresh(path) {
      set({ isLoading: true, error: null, currentPath: path });
      try {
        const status = await gitApi.getStatus(path);
        if (get().currentPath !== path) return;
        set({ status, isLoading: false });
        if (timer !== null && pollInterval(status) !== timerInterval) schedule(path, pollInterval(status));
      } catch (error) {
        if (get().currentPath !== path) return;
        set({ error: errorText(error), isLoading: false });
      }
    },

    async loadLog(path) {
      try {
        const raw = await gitApi.getLog(path, 20);
        if (get().currentPath !== path) return;
        set({ commits: Array.isArray(raw) ? raw.map(toCommit) : [] });
      } catch {
        if (get().currentPath === path) set({ commits: [] });
      }
    },

    startAutoRefresh(path) {
      get().stopAutoRefresh();
      if (get().currentPath !== path) set({ status: null, commits: [], error: null });
      void get().refresh(path);
      void get().loadLog(path);
      schedule(path, pollInterval(get().status));
    },

    stopAutoRefresh() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      timerInterval = 0;
    },

    clear() {
      get().stopAutoRefresh();
      set({ status: null, commits: [], isLoading: false, error: null, currentPath: null });
    },
  };
});
