// The window's copy of the stored settings. Loading or updating them also switches the interface
// language and copies the AI response language into the explanation language; the settings page
// itself builds on this store.
import { create } from "zustand";
import { isDesktopShell, emit } from "../../lib/bridge";
import { settingsApi, type Settings, type UpdateSettingsInput } from "../../lib/api";
import { switchLanguage } from "../../lib/i18n";
import { setExplainLanguage } from "../ai/aiLanguages";
import { DEFAULT_SETTINGS, mockSettings } from "./defaults";

interface SettingsState {
  settings: Settings;
  loaded: boolean;
  /** Loads the stored settings; answers the record now in force. */
  loadSettings: () => Promise<Settings>;
  /** Stores a change and tells the other windows; rejects with the core's error text. */
  updateSettings: (input: UpdateSettingsInput) => Promise<Settings>;
}

export const useSettingsStore = create<SettingsState>((set) => ({
  settings: DEFAULT_SETTINGS,
  loaded: false,

  async loadSettings() {
    let settings: Settings;
    if (!isDesktopShell()) {
      settings = mockSettings;
    } else {
      try {
        settings = { ...DEFAULT_SETTINGS, ...(await settingsApi.get()) };
      } catch (error) {
        console.error("Failed to load settings:", error);
        settings = mockSettings;
      }
    }
    set({ settings, loaded: true });
    switchLanguage(settings.language);
    setExplainLanguage(settings.aiLanguage);
    return settings;
  },

  async updateSettings(input) {
    const settings = { ...DEFAULT_SETTINGS, ...(await settingsApi.update(input)) };
    set({ settings, loaded: true });
    switchLanguage(settings.language);
    setExplainLanguage(settings.aiLanguage);
    emit("settings-changed", { settings }).catch((error: unknown) => {
      console.error("Failed to emit settings-changed:", error);
    });
    return settings;
  },
}));
