// The terminal workspace's code, loaded apart from the main page's: the first-run screen paints
// without it, and a normal start asks for it as soon as the stored settings are known.
import { loadedLater } from "./loadedLater";

export const workspace = loadedLater(() =>
  import("../features/terminal/TerminalWorkspace").then((m) => m.TerminalWorkspace),
);

/** Starts loading the workspace's code without waiting for it (a failure shows when it renders). */
export function preloadWorkspace(): void {
  workspace.load().catch(() => {});
}
