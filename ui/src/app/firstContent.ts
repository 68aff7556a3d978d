// The first content of a diff or file-viewer window, asked for by the page's first module: the
// core reads the file or runs git while the page's other scripts load and its first render runs,
// instead of after it. Each answer is handed over once, to the page that asks for the same thing.
// This module names no command: each page's early module brings its own (the pages' permissions
// differ).
import { isDesktopShell } from "../lib/bridge";

interface Asked {
  key: string;
  answer: Promise<unknown>;
}

const asked = new Map<string, Asked>();

/** Sends `request` now, in the desktop host, as the answer of `kind` for `key`. */
export function askFirst<T>(kind: string, key: string, request: () => Promise<T>): void {
  if (!isDesktopShell()) return;
  const answer = request();
  answer.catch(() => {}); // a failure is the page's to show, when it takes the answer
  asked.set(kind, { key, answer });
}

/** The answer of `kind` asked for early for `key`, handed over once; null when there is none. */
export function takeFirst<T>(kind: string, key: string): Promise<T> | null {
  const found = asked.get(kind);
  if (!found) return null;
  asked.delete(kind);
  return found.key === key ? (found.answer as Promise<T>) : null;
}
