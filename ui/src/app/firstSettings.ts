// The main window's stored settings, asked for by the main page's first module: the core answers
// while the page's interface texts load and its modules run, instead of after the first render.
// Only the main window's page asks (the other windows' pages load their own data). This module
// loads nothing that waits for the texts, so it runs before any module that does.
import { settingsApi, type Settings } from "../lib/api";
import { isDesktopShell } from "../lib/bridge";
import { windowPageForPath } from "./windowPaths";

let pending: Promise<Settings> | null = null;

/** Asks for the stored settings now when `pathname` is the main window's page in the desktop host. */
export function askForFirstSettings(pathname: string): void {
  if (pending || !isDesktopShell() || windowPageForPath(pathname)) return;
  pending = settingsApi.get();
  pending.catch(() => {}); // a failure is the start-up's to report, when it takes the answer
}

/** The answer asked for early, handed over once; null when none was asked for or it was taken. */
export function takeFirstSettings(): Promise<Settings> | null {
  const answer = pending;
  pending = null;
  return answer;
}
