// The element of each session's terminal view, by session id. Views register here once; panes
// borrow the element and give it back, so layout changes never recreate a terminal.
import { useSyncExternalStore } from "react";

const elements = new Map<string, HTMLElement>();
const subscribers = new Set<() => void>();
let version = 0;

function bump(): void {
  version += 1;
  for (const notify of subscribers) notify();
}

export function registerTerminalElement(sessionId: string, element: HTMLElement): () => void {
  elements.set(sessionId, element);
  bump();
  return () => {
    if (elements.get(sessionId) !== element) return;
    elements.delete(sessionId);
    bump();
  };
}

export function terminalElement(sessionId: string): HTMLElement | undefined {
  return elements.get(sessionId);
}

/** A counter that changes whenever a view registers or leaves. */
export function useRegistryVersion(): number {
  return useSyncExternalStore(
    (notify) => {
      subscribers.add(notify);
      return () => subscribers.delete(notify);
    },
    () => version,
  );
}
