// The window's copy of the stored settings. Loading or updating them also switches the interface
// language and copies the AI response language into the explanation language; the settings page
// itself builds on this store.
import { create } from "zustand";
import { isDesktopShell, emit, errorText } from "../../lib/bridge";
import { settingsApi, type Settings, type UpdateSettingsInput } from "../../lib/api";
import { switchLanguage } from "../../lib/i18n";
import { setExplainLanguage } from "../ai/aiLanguages";
import { DEFAULT_SETTINGS, INITIAL_SETTINGS, mockSettings } from "./defaults";

interface SettingsState {
  settings: Settings;
  loaded: boolean;
  /** A load or an update is under way. */
  isLoading: boolean;
  /** The core's text of the last failed load or update; null after a success. */
  error: string | null;
  /**
   * The core's text when the stored settings could not be read (a damaged row): the window runs on
   * the sample record meanwhile. Null once a load, update or reset succeeds.
   */
  loadError: string | null;
  /** Loads the stored settings (or takes `answer`, a load already asked for); answers the record
   * now in force. */
  loadSettings: (answer?: Promise<Settings>) => Promise<Settings>;
  /**
   * Stores a change and tells the other windows; rejects with the core's error text, and then the
   * held record stays the stored one.
   */
  updateSettings: (input: UpdateSettingsInput) => Promise<Settings>;
  /** Writes the reset values over the stored row (the repair of a damaged one) and tells the other
   * windows; rejects with the core's error text. */
  resetSettings: () => Promise<Settings>;
}

/** Applies the language steps of a load or update: only non-empty values switch anything. */
function applyLanguages(input: Partial<Settings>): void {
  if (input.language) switchLanguage(input.language);
  if (input.aiLanguage) setExplainLanguage(input.aiLanguage);
}

export const useSettingsStore = create<SettingsState>((set, get) => ({
  settings: INITIAL_SETTINGS,
  loaded: false,
  isLoading: false,
  error: null,
  loadError: null,

  async loadSettings(answer) {
    set({ isLoading: true, error: null });
    let settings: Settings;
    let error: string | null = null;
    if (!isDesktopShell()) {
      settings = mockSettings;
    } else {
      try {
        settings = { ...DEFAULT_SETTINGS, ...(await (answer ?? settingsApi.get())) };
      } catch (failure) {
        console.error("Failed to load settings:", failure);
        settings = mockSettings;
        error = errorText(failure);
      }
    }
    set({ settings, loaded: true, isLoading: false, error, loadError: error });
    applyLanguages(settings);
    return settings;
  },

  async updateSettings(input) {
    set({ isLoading: true, error: null });
    if (!isDesktopShell()) {
      const settings = { ...get().settings, ...input };
      set({ settings, isLoading: false });
      applyLanguages(input);
      return settings;
    }
    let settings: Settings;
    try {
      settings = { ...DEFAULT_SETTINGS, ...(await settingsApi.update(input)) };
    } catch (failure) {
      console.error("Failed to update settings:", failure);
      set({ isLoading: false, error: errorText(failure) });
      throw failure;
    }
    set({ settings, loaded: true, isLoading: false, loadError: null });
    applyLanguages(input);
    announce(settings);
    return settings;
  },

  async resetSettings() {
    set({ isLoading: true, error: null });
    let settings: Settings;
    try {
      settings = { ...DEFAULT_SETTINGS, ...(await settingsApi.reset()) };
    } catch (failure) {
      console.error("Failed to reset settings:", failure);
      set({ isLoading: false, error: errorText(failure) });
      throw failure;
    }
    set({ settings, loaded: true, isLoading: false, loadError: null });
    applyLanguages(settings);
    announce(settings);
    return settings;
  },
}));

/** Tells the other windows that the stored settings changed. */
function announce(settings: Settings): void {
  emit("settings-changed", { settings }).catch((failure: unknown) => {
    console.error("Failed to emit settings-changed event:", failure);
  });
}
