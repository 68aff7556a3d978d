// The main window's start-up: settings (which also set the language), global shortcuts or the
// onboarding screen, then the background update check. Only the main window runs it: the palette,
// toast, diff and file-viewer windows load their own page and must not re-register shortcuts or
// count as another launch.
import type { Settings } from "../lib/api";
import { isDesktopShell } from "../lib/bridge";
import { currentWindow } from "../lib/host";
import { useSettingsStore } from "../features/settings/settingsStore";
import { useUpdaterStore } from "../features/updater/updaterStore";
import { registerGlobalShortcuts } from "./globalShortcuts";

export const UPDATE_CHECK_DELAY_MS = 5000;

export interface StartupResult {
  showOnboarding: boolean;
  settings: Settings;
}

export async function runStartup(): Promise<StartupResult> {
  const settings = await useSettingsStore.getState().loadSettings();
  if (!isDesktopShell()) return { showOnboarding: false, settings };

  if (settings.onboardingComplete) {
    await registerGlobalShortcuts(settings);
    return { showOnboarding: false, settings };
  }
  try {
    await currentWindow.show();
    await currentWindow.focus();
  } catch (error) {
    console.error("Failed to show window for onboarding:", error);
  }
  return { showOnboarding: true, settings };
}

/** Arms the background update check (through the updater store, with the stored channel); returns
 * the function that disarms it. */
export function scheduleBackgroundUpdateCheck(): () => void {
  if (!isDesktopShell()) return () => {};
  const timer = setTimeout(() => {
    useUpdaterStore
      .getState()
      .checkForUpdates()
      .catch((error: unknown) => {
        console.error("Background update check failed:", error);
      });
  }, UPDATE_CHECK_DELAY_MS);
  return () => clearTimeout(timer);
}
