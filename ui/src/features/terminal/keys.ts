// The workspace's keys in a terminal view. Plain Control keys belong to the shell, so every
// workspace key holds Ctrl+Shift (Ctrl+Shift+Alt where a second modifier is needed).
import { isPerfToggle } from "../perf/perfLog";
import type { FocusDirection } from "./paneTree";

export type KeyAction =
  | { kind: "shift-enter" }
  | { kind: "paste" }
  | { kind: "copy" }
  | { kind: "clear" }
  | { kind: "select-all" }
  | { kind: "split"; direction: "horizontal" | "vertical" }
  | { kind: "new-tab" }
  | { kind: "close-pane" }
  | { kind: "cycle-tab"; step: 1 | -1 }
  | { kind: "move-focus"; direction: FocusDirection }
  | { kind: "prompt-jump"; step: 1 | -1 }
  | { kind: "search" }
  | { kind: "zoom"; step: 1 | -1 | 0 }
  | { kind: "shortcuts" }
  | { kind: "perf-monitor" };

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const ARROW_FOCUS: Record<string, FocusDirection> = {
  ArrowLeft: "left",
  ArrowRight: "right",
  ArrowUp: "up",
  ArrowDown: "down",
};

/** The action of a key press in a terminal view, or null when it goes to the shell. */
export function keyAction(event: KeyLike): KeyAction | null {
  const { ctrlKey, shiftKey, altKey, metaKey, code } = event;
  if (event.key === "Enter" && shiftKey && !ctrlKey && !altKey && !metaKey) return { kind: "shift-enter" };
  if (!ctrlKey || !shiftKey || metaKey) return null;
  if (isPerfToggle(event)) return { kind: "perf-monitor" };
  if (altKey) {
    if (code === "KeyD") return { kind: "split", direction: "vertical" };
    if (code === "BracketLeft") return { kind: "cycle-tab", step: -1 };
    if (code === "BracketRight") return { kind: "cycle-tab", step: 1 };
    const direction = ARROW_FOCUS[code];
    return direction ? { kind: "move-focus", direction } : null;
  }
  switch (code) {
    case "KeyV":
      return { kind: "paste" };
    case "KeyC":
      return { kind: "copy" };
    case "KeyK":
      return { kind: "clear" };
    case "KeyA":
      return { kind: "select-all" };
    case "KeyD":
      return { kind: "split", direction: "horizontal" };
    case "KeyT":
      return { kind: "new-tab" };
    case "KeyW":
      return { kind: "close-pane" };
    case "KeyF":
      return { kind: "search" };
    case "ArrowUp":
      return { kind: "prompt-jump", step: -1 };
    case "ArrowDown":
      return { kind: "prompt-jump", step: 1 };
    case "Equal":
    case "NumpadAdd":
      return { kind: "zoom", step: 1 };
    case "Minus":
    case "NumpadSubtract":
      return { kind: "zoom", step: -1 };
    case "Digit0":
    case "Numpad0":
      return { kind: "zoom", step: 0 };
    case "Slash":
      return { kind: "shortcuts" };
    default:
      return null;
  }
}

/** The key that toggles the shortcut sheet anywhere on the page. */
export function isShortcutsKey(event: KeyLike): boolean {
  return event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && event.code === "Slash";
}

export const FONT_MIN = 8;
export const FONT_MAX = 32;

export function zoomedFontSize(current: number, step: 1 | -1 | 0, setting: number): number {
  if (step === 0) return setting;
  return Math.min(FONT_MAX, Math.max(FONT_MIN, current + 2 * step));
}

/** The setting's font size: 14 when 0 or absent. */
export function settingFontSize(value: number | undefined): number {
  return value && value > 0 ? value : 14;
}
