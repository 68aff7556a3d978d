// The main window's start-up: the sign-in store, settings (which also set the language), global
// shortcuts or the onboarding screen, the launch record, then the background update check. Only the main window runs it: the palette,
// toast, diff and file-viewer windows load their own page and must not re-register shortcuts or
// count as another launch.
import type { Settings } from "../lib/api";
import { isDesktopShell } from "../lib/bridge";
import { switchLanguage } from "../lib/i18n";
import { currentWindow } from "../lib/host";
import { markStartup } from "../lib/startupMarks";
import { useSettingsStore } from "../features/settings/settingsStore";
import { useUpdaterStore } from "../features/updater/updaterStore";
import { useAuthStore } from "../features/account/authStore";
import { sendLaunchTelemetry } from "../features/reporting/launchTelemetry";
import { takeFirstSettings } from "./firstSettings";
import { registerGlobalShortcuts } from "./globalShortcuts";
import { preloadWorkspace } from "./workspaceLoader";

export const UPDATE_CHECK_DELAY_MS = 5000;

export interface StartupResult {
  showOnboarding: boolean;
  settings: Settings;
}

export async function runStartup(): Promise<StartupResult> {
  // Not awaited: a slow keyring or backend must not hold the window on its loading screen.
  useAuthStore
    .getState()
    .initialize()
    .catch((error: unknown) => console.error("Failed to initialize sign-in:", error));
  // Usually asked for already, by the page's first module.
  const settings = await useSettingsStore.getState().loadSettings(takeFirstSettings() ?? undefined);
  markStartup("settings-answered");
  if (!isDesktopShell()) return { showOnboarding: false, settings };

  if (settings.onboardingComplete) {
    preloadWorkspace(); // the first screen: loads while the shortcuts register
    // The first screen does not wait for the shortcuts: their outcome is shown where it is used.
    void registerGlobalShortcuts(settings);
    recordLaunch(settings);
    return { showOnboarding: false, settings };
  }
  currentWindow
    .show()
    .then(() => currentWindow.focus())
    .catch((error: unknown) => console.error("Failed to show window for onboarding:", error));
  recordLaunch(settings);
  // The first screen shows in the stored language, never in another one first.
  await switchLanguage(settings.language);
  return { showOnboarding: true, settings };
}

// A start-up begun by the page's entry before its first render, for the main window to take over.
interface BegunStartup {
  done: Promise<StartupResult>;
  result: StartupResult | null;
}
let begun: BegunStartup | null = null;

/** Begins the main window's start-up now, before the window renders; the window takes it over. */
export function beginStartup(): Promise<StartupResult> {
  const startup: BegunStartup = { done: runStartup(), result: null };
  startup.done.then(
    (result) => {
      startup.result = result;
    },
    () => {}, // reported by the window that takes it over
  );
  begun = startup;
  return startup.done;
}

/** What a begun start-up has already finished with (nothing is taken); null while it runs. */
export function finishedStartup(): StartupResult | null {
  return begun?.result ?? null;
}

/** Takes over a begun start-up, once; null when none was begun or it was taken. */
export function takeStartup(): Promise<StartupResult> | null {
  const startup = begun;
  begun = null;
  return startup?.done ?? null;
}

/** The anonymous launch record, unless the statistics are turned off (absent counts as on). */
function recordLaunch(settings: Settings): void {
  if (settings.telemetryEnabled === false) return;
  void sendLaunchTelemetry(settings.language);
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
