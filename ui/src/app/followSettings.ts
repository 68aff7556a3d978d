// Theme, language and text size are changed in the main window (or the palette); a window that
// stays open beside it, such as a diff or a file viewer, follows each change as it is stored.
import { useEffect } from "react";
import { useSettingsStore } from "../features/settings/settingsStore";
import { listen } from "../lib/bridge";

/** Loads the settings when the page shows and again whenever another window stores them. */
export function useFollowedSettings(): void {
  useEffect(() => {
    const reload = () => void useSettingsStore.getState().loadSettings().catch(() => {});
    reload();
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen("settings-changed", reload).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}
