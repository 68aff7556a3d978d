// Core-owned windows: the palette and its styling, the main window, the tray panel, toast windows,
// and the update check. (The page's own window services are in ../host.)
import { invoke } from "../bridge";
import type { UpdateMetadata } from "./types";

export type ToastType = "success" | "warning" | "error" | "info";

export const PALETTE_WINDOW_SIZES = {
  default: { width: 600, height: 500 },
  comfortable: { width: 700, height: 580 },
  large: { width: 800, height: 660 },
} as const;

export const windowsApi = {
  showLibraryWindow: () => invoke<null>("show_library_window"),
  showPaletteWindow: () => invoke<null>("show_palette_window"),
  hidePaletteWindow: () => invoke<null>("hide_palette_window"),
  hidePaletteWindowNoRestore: () => invoke<null>("hide_palette_window_no_restore"),
  resizePaletteWindow: (width: number, height: number) => invoke<null>("resize_palette_window", { width, height }),
  enablePaletteStyle: (cornerRadius = 12) => invoke<null>("enable_palette_style", { cornerRadius }),
  setPanelStyle: () => invoke<null>("set_panel_style"),
  /** `opacityPercent` is the `windowOpacity` setting (50 to 100). */
  setWindowOpacity: (opacityPercent: number) => invoke<null>("set_window_opacity", { opacity: opacityPercent / 100 }),
  hideTrayPanel: () => invoke<null>("hide_tray_panel"),
  /** A toast window in front of every application (the in-window toasts are in app/toastStore). */
  showToast: (message: string, toastType: ToastType = "success") => invoke<null>("show_toast", { message, toastType }),
};

export const updaterApi = {
  /** `channel` is the `updateChannel` setting; an empty one checks the stable channel. */
  checkWithChannel: (channel: string) =>
    invoke<UpdateMetadata | null>("check_update_with_channel", { channel: channel || "stable" }),
};
