// What every part of the palette page does to leave: hide the window, empty the query, log a failure.
import { isDesktopShell } from "../../lib/bridge";
import { windowsApi } from "../../lib/api";
import { usePaletteStore } from "./paletteStore";

export async function hidePalette() {
  if (isDesktopShell()) await windowsApi.hidePaletteWindow();
}

export function emptyQuery() {
  void usePaletteStore.getState().clearQuery();
}

export function logFailure(message: string) {
  return (error: unknown) => console.error(message, error);
}
