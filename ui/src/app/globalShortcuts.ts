// Registers the palette and library hotkeys from the stored settings. The palette hotkey falls
// back through a fixed list when the chosen one is taken; the stored setting is left as it is.
import { errorText } from "../lib/bridge";
import { create } from "zustand";
import { shortcutsApi, type Settings } from "../lib/api";

export const DEFAULT_HOTKEY_PALETTE = "CommandOrControl+Shift+P";
export const FALLBACK_HOTKEYS = [
  "CommandOrControl+Shift+K",
  "CommandOrControl+Shift+L",
  "CommandOrControl+Shift+;",
] as const;
export const DEFAULT_HOTKEY_LIBRARY = "CommandOrControl+Shift+O";

/** A stored hotkey is only tried when it names a modifier. */
export function looksLikeAccelerator(hotkey: string | undefined): hotkey is string {
  if (!hotkey) return false;
  const lower = hotkey.toLowerCase();
  return ["command", "control", "alt", "shift", "meta"].some((word) => lower.includes(word));
}

/** The palette hotkeys to try, in order, without repeats. */
export function paletteHotkeyCandidates(stored: string | undefined): string[] {
  const first = looksLikeAccelerator(stored) ? stored : DEFAULT_HOTKEY_PALETTE;
  return [first, ...FALLBACK_HOTKEYS.filter((hotkey) => hotkey !== first)];
}

type HotkeySettings = Pick<Settings, "hotkeyOpenPalette" | "hotkeyOpenLibrary">;

/** How the last registration went, for the settings rows: the core's text of a refused hotkey. */
export interface ShortcutOutcome {
  /** The first refusal's text; null when the asked-for hotkey was registered. */
  error: string | null;
  /** The hotkey in use instead (palette fallback or library default), or null when none is. */
  inUse: string | null;
}

export const useShortcutStatus = create<{ palette: ShortcutOutcome | null; library: ShortcutOutcome | null }>(() => ({
  palette: null,
  library: null,
}));

/** Answers the palette hotkey that was registered, or null when every candidate failed. */
export async function registerGlobalShortcuts(settings: HotkeySettings): Promise<string | null> {
  let registered: string | null = null;
  let paletteError: string | null = null;
  try {
    await shortcutsApi.unregisterAll();

    for (const hotkey of paletteHotkeyCandidates(settings.hotkeyOpenPalette)) {
      try {
        await shortcutsApi.register(hotkey);
        console.info("Palette shortcut registered:", hotkey);
        registered = hotkey;
        break;
      } catch (error) {
        console.warn(`Failed to register palette shortcut ${hotkey}`, error);
        paletteError ??= errorText(error);
      }
    }
    if (registered === null) console.error("All palette shortcut registrations failed.");
    useShortcutStatus.setState({ palette: { error: paletteError, inUse: registered } });

    const library = looksLikeAccelerator(settings.hotkeyOpenLibrary)
      ? settings.hotkeyOpenLibrary
      : DEFAULT_HOTKEY_LIBRARY;
    try {
      await shortcutsApi.registerLibrary(library);
      console.info("Library shortcut registered:", library);
      useShortcutStatus.setState({ library: { error: null, inUse: library } });
    } catch (error) {
      console.warn(`Failed to register library shortcut ${library}`, error);
      useShortcutStatus.setState({ library: { error: errorText(error), inUse: null } });
    }
  } catch (error) {
    console.error("Failed to initialize shortcuts:", error);
  }
  return registered;
}
