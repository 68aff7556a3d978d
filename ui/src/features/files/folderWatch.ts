// Watches of folders through the host: changes of the folder's files (inotify, so not of deeper
// folders unless asked) come back as lists of paths, gathered until 300 ms pass without one.
import { invoke, isDesktopShell, listen, type UnlistenFn } from "../../lib/bridge";
import { HOST_COMMANDS } from "../../lib/host";

export const WATCH_QUIET_MS = 300;

interface WatchAnswer {
  id: number;
  event: string;
}

/**
 * Starts a watch of `folder`; `onChange` gets the changed paths of each quiet spell. Answers the
 * function that ends the watch. Rejects with the host's text when the folder cannot be watched.
 */
export async function watchFolder(folder: string, onChange: (paths: string[]) => void): Promise<() => void> {
  if (!isDesktopShell()) return () => undefined;
  const answer = await invoke<WatchAnswer>(HOST_COMMANDS.fsWatch, { path: folder, recursive: false });
  if (!answer || typeof answer.id !== "number") throw `Cannot watch ${folder}: malformed answer`;
  // The name is spelled out here (not taken from the answer) so the window's permissions can name
  // the events it listens to; the host answers the same name.
  const event = `fs-change-${answer.id}`;
  if (answer.event !== event) throw `Cannot watch ${folder}: malformed answer`;
  let gathered: string[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const unlisten: UnlistenFn = await listen<{ paths?: unknown }>(event, ({ payload }) => {
    if (stopped || !Array.isArray(payload?.paths)) return;
    gathered.push(...payload.paths.filter((path): path is string => typeof path === "string"));
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const paths = [...new Set(gathered)];
      gathered = [];
      if (!stopped) onChange(paths);
    }, WATCH_QUIET_MS);
  });
  return () => {
    if (stopped) return;
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    unlisten();
    void invoke(HOST_COMMANDS.fsUnwatch, { id: answer.id }).catch((error: unknown) => console.error("[watch] unwatch failed:", error));
  };
}
