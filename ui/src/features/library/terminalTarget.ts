// Where "Run in Terminal" sends a command: the terminal workspace registers itself here when it
// exists; until then the library hides its Run in Terminal entries.
import { useSyncExternalStore } from "react";

export interface TerminalTarget {
  /** Writes the text (a command with its line feed) into the active session, or a new one. */
  run: (text: string) => Promise<void>;
}

let target: TerminalTarget | null = null;
const subscribers = new Set<() => void>();

/** Registers the terminal; answers the function that removes it again. */
export function registerTerminalTarget(next: TerminalTarget): () => void {
  target = next;
  for (const notify of subscribers) notify();
  return () => {
    if (target !== next) return;
    target = null;
    for (const notify of subscribers) notify();
  };
}

export function terminalTarget(): TerminalTarget | null {
  return target;
}

export function useTerminalAvailable(): boolean {
  return useSyncExternalStore(
    (notify) => {
      subscribers.add(notify);
      return () => subscribers.delete(notify);
    },
    () => target !== null,
  );
}
