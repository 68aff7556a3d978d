// The palette window's life: each appearance (a focus) starts a fresh list, scrolled to the top,
// with the input focused; losing focus hides it and drops what was open. Also its tags and
// folders, its settings and window style, and the layout done ahead while it is hidden.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { isDesktopShell, listen } from "../../lib/bridge";
import { foldersApi, tagsApi, windowsApi } from "../../lib/api";
import type { Settings } from "../../lib/api";
import { useSettingsStore } from "../settings/settingsStore";
import { applyPaletteTheme } from "./paletteTheme";
import { usePaletteStore } from "./paletteStore";
import { emptyQuery, hidePalette, logFailure } from "./paletteWindow";
import type { Folder, Tag } from "./types";

/** A list answer, or an empty list when the answer is not one. */
function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

interface PaletteAppearance {
  /** Set while the palette itself moves focus away (a paste): that blur does not hide it. */
  blurGuard: MutableRefObject<boolean>;
  /** Timers to clear when the page goes (focus retries, hiding after a toast). */
  timers: MutableRefObject<ReturnType<typeof setTimeout>[]>;
  /** The typing delay's timer, cleared when the page goes. */
  debounceTimer: MutableRefObject<ReturnType<typeof setTimeout> | undefined>;
  settings: Settings;
  settingsLoaded: boolean;
  /** What the first appearance will show: laid out ahead while hidden, whenever it changes. */
  visible: unknown;
  available: unknown;
  setTags: (tags: Tag[]) => void;
  setFolders: (folders: Folder[]) => void;
  scrollToTop: () => void;
  testAccessibility: () => Promise<unknown>;
  clearFilters: () => void;
  closeDialogs: () => void;
  /** Focuses the input now, next frame and after each delay (ms). */
  focusInput: (delays: number[]) => void;
}

export function usePaletteAppearance({
  blurGuard,
  timers,
  debounceTimer,
  settings,
  settingsLoaded,
  visible,
  available,
  setTags,
  setFolders,
  scrollToTop,
  testAccessibility,
  clearFilters,
  closeDialogs,
  focusInput,
}: PaletteAppearance) {
  const { i18n } = useTranslation("palette");
  const [refreshCounter, setRefreshCounter] = useState(0);

  // Each appearance: a fresh list scrolled to the top and the input focused.
  const onAppear = useCallback(() => {
    void testAccessibility();
    scrollToTop();
    void usePaletteStore.getState().loadInitialData();
    setRefreshCounter((count) => count + 1);
    focusInput([50]);
  }, [focusInput, testAccessibility, scrollToTop]);

  // The palette is preloaded hidden, and a hidden page does no layout of its own: its first
  // appearance would style, shape and lay out everything before it can paint. Asking for a size
  // does that work now, for what the first appearance will show (again once its fonts are in,
  // and after the stored language's texts have arrived).
  useEffect(() => {
    const layOut = () => {
      if (document.visibilityState === "hidden") void document.documentElement.offsetHeight;
    };
    layOut();
    void document.fonts?.ready.then(layOut);
  }, [visible, available, settings, settingsLoaded, i18n.language]);

  // The handlers below are set once; they call the latest render's functions.
  const latest = useRef({ onAppear, scrollToTop, clearFilters, closeDialogs, focusInput });
  latest.current = { onAppear, scrollToTop, clearFilters, closeDialogs, focusInput };

  // Mount: list, tags and folders, settings; then every focus starts a new appearance.
  useEffect(() => {
    latest.current.onAppear();
    void useSettingsStore.getState().loadSettings();
    if (isDesktopShell()) {
      tagsApi.getAll().then((all) => setTags(asList<Tag>(all)), logFailure("Failed to load tags:"));
      foldersApi.getAll().then((all) => setFolders(asList<Folder>(all)), logFailure("Failed to load folders:"));
    }
    const onFocus = () => latest.current.onAppear();
    const onBlur = () => {
      if (!isDesktopShell()) return;
      if (blurGuard.current) {
        blurGuard.current = false;
        return;
      }
      latest.current.scrollToTop();
      emptyQuery();
      latest.current.clearFilters();
      latest.current.closeDialogs();
      hidePalette().catch(logFailure("Failed to hide palette:"));
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") latest.current.focusInput([50, 150]);
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisible);
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen("settings-changed", () => void useSettingsStore.getState().loadSettings()).then((fn) => {
      if (gone) fn();
      else unlisten = fn;
    });
    const pending = timers.current;
    const typing = debounceTimer;
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisible);
      clearTimeout(typing.current);
      pending.forEach(clearTimeout);
    };
    // Mount only; the handlers read fresh state through the stores and `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Window style, whenever the opacity is known.
  useEffect(() => {
    if (!settingsLoaded || !isDesktopShell()) return;
    (async () => {
      await windowsApi.enablePaletteStyle(12);
      await windowsApi.setPanelStyle();
      await windowsApi.setWindowOpacity(settings.windowOpacity);
    })().catch(logFailure("Failed to apply window style:"));
  }, [settingsLoaded, settings.windowOpacity]);

  useLayoutEffect(
    () => applyPaletteTheme(document.documentElement, settings.theme, settings.paletteFontScale),
    [settings.theme, settings.paletteFontScale],
  );

  return { refreshCounter };
}
