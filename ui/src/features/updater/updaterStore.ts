// Update checking in the main window: the check of the chosen channel, the pending update it
// found, and its download, signature check, installation and restart. The settings page shows the
// state; the library's settings button shows the badge until the settings page has been opened.
import { create } from "zustand";
import { updaterApi, type UpdateMetadata } from "../../lib/api";
import { listen } from "../../lib/bridge";
import { processControl, updater, UPDATER_DOWNLOAD_EVENT, type UpdaterDownloadEvent } from "../../lib/host";
import { useSettingsStore } from "../settings/settingsStore";

export type UpdateStatus = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "error";

interface UpdaterState {
  status: UpdateStatus;
  version: string | null;
  error: string | null;
  badgeSeen: boolean;
  checkForUpdates: () => Promise<void>;
  downloadAndInstall: () => Promise<void>;
  markBadgeSeen: () => void;
}

// The pending update lives outside the visible state.
let pending: UpdateMetadata | null = null;

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export const useUpdaterStore = create<UpdaterState>((set, get) => ({
  status: "idle",
  version: null,
  error: null,
  badgeSeen: false,

  async checkForUpdates() {
    set({ status: "checking", error: null });
    try {
      const channel = useSettingsStore.getState().settings.updateChannel || "stable";
      const update = await updaterApi.checkWithChannel(channel);
      if (update) {
        pending = update;
        set({ status: "available", version: update.version, badgeSeen: false });
      } else {
        pending = null;
        set({ status: "up-to-date", version: null });
      }
    } catch (error) {
      console.error("Failed to check for updates:", error);
      set({ status: "error", error: message(error) });
    }
  },

  async downloadAndInstall() {
    if (get().status === "downloading") return; // one installation at a time
    if (!pending) {
      set({ status: "error", error: "No update available" });
      return;
    }
    set({ status: "downloading" });
    const rid = pending.rid;
    // Progress is received and not shown.
    const unlisten = await listen<UpdaterDownloadEvent>(UPDATER_DOWNLOAD_EVENT, () => {}).catch(() => () => {});
    try {
      await updater.downloadAndInstall(rid);
      await processControl.restart();
    } catch (error) {
      console.error("Failed to download/install update:", error);
      set({ status: "error", error: message(error) });
    } finally {
      unlisten();
    }
  },

  markBadgeSeen() {
    set({ badgeSeen: true });
  },
}));

/** The library's settings button carries a badge while this holds. */
export function selectShowsUpdateBadge(state: Pick<UpdaterState, "status" | "badgeSeen">): boolean {
  return state.status === "available" && !state.badgeSeen;
}
