// The hotkey recorder's rules: how a stored accelerator is shown, and how one key press while
// recording becomes an accelerator (or nothing yet).
import { acceleratorLabel } from "../../lib/platform";

/** The stored accelerator as key caps ("Ctrl + Shift + K" here); empty shows nothing. */
export function hotkeyCaps(accelerator: string): string[] {
  if (!accelerator) return [];
  return acceleratorLabel(accelerator).split(" + ");
}

export interface RecordedKey {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "Super", "Hyper", "OS", "AltGraph", "CapsLock"]);

/** The key itself as the accelerator names it. */
function keyName(event: RecordedKey): string {
  if (event.key === " " || event.code === "Space") return "Space";
  // Letters and digits by their place on the keyboard: Shift+1 is "1", not "!".
  const physical = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(event.code ?? "");
  if (physical) return (physical[1] ?? physical[2])!;
  return event.key.length === 1 ? event.key.toUpperCase() : event.key;
}

/**
 * The accelerator for a key press while recording, or null when it records nothing (a modifier
 * alone, or a key without a modifier).
 */
export function acceleratorFromKey(event: RecordedKey): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push("CommandOrControl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (parts.length === 0) return null;
  return [...parts, keyName(event)].join("+");
}
