// What the user types into a terminal: each data event once and in order to the session; the
// workspace's keys turned into actions; a held arrow key sped up past the key repeat.
import type { IDisposable, Terminal } from "@xterm/xterm";
import type { ActivityWatch } from "./activityWatch";
import { keyAction, type KeyAction } from "./keys";
import { ARROW_SEQUENCES, arrowRepeatExtra } from "./shellText";
import { useTerminalStore } from "./terminalStore";

export interface InputHandlers {
  /** A key of the workspace's own (split, copy, zoom …). */
  onAction: (action: KeyAction) => void;
  /** A plain Escape, which still goes on to the program. */
  onEscape: () => void;
}

export function bindTerminalInput(
  terminal: Terminal,
  sessionId: string,
  watch: ActivityWatch,
  handlers: InputHandlers,
): IDisposable[] {
  const store = useTerminalStore.getState;
  let heldArrow: { key: string; since: number } | null = null;
  const disposables = [
    terminal.onData((data) => {
      watch.noteInput();
      void store().writeToSession(sessionId, data);
    }),
    terminal.onBinary((data) => {
      watch.noteInput();
      void store().writeToSession(sessionId, data);
    }),
  ];

  terminal.attachCustomKeyEventHandler((event) => {
    if (event.type === "keyup") {
      heldArrow = null;
      return true;
    }
    if (event.type !== "keydown") return true;
    const action = keyAction(event);
    if (action) {
      event.preventDefault();
      handlers.onAction(action);
      return false;
    }
    if (event.key === "Escape" && !event.ctrlKey && !event.metaKey) {
      handlers.onEscape();
      return true;
    }
    const arrow = ARROW_SEQUENCES[event.key];
    if (arrow && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const now = Date.now();
      if (!event.repeat || heldArrow?.key !== event.key) {
        heldArrow = { key: event.key, since: now };
      } else {
        const extra = arrowRepeatExtra(now - heldArrow.since);
        if (extra > 0) void store().writeToSession(sessionId, arrow.repeat(extra));
      }
    }
    return true;
  });

  return disposables;
}
