// What the page needs to know of the desktop it runs on: macOS names keys by symbols, the Linux
// desktops by words.
export const IS_MAC = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);

const KEY_SYMBOLS: Record<string, string> = {
  commandorcontrol: "⌘",
  cmdorctrl: "⌘",
  command: "⌘",
  cmd: "⌘",
  shift: "⇧",
  alt: "⌥",
  option: "⌥",
};

const KEY_WORDS: Record<string, string> = {
  commandorcontrol: "Ctrl",
  cmdorctrl: "Ctrl",
  control: "Ctrl",
  ctrl: "Ctrl",
  command: "Ctrl",
  cmd: "Ctrl",
  shift: "Shift",
  alt: "Alt",
  option: "Alt",
  super: "Super",
  meta: "Super",
};

/** An accelerator's keys as the user reads them, one per key cap ("Ctrl++" keeps "+" as a key). */
export function acceleratorKeys(accelerator: string, mac = IS_MAC): string[] {
  const names = mac ? KEY_SYMBOLS : KEY_WORDS;
  return accelerator
    .split(/\+(?=.)/)
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => names[part.toLowerCase()] ?? part);
}

/**
 * An accelerator ("CommandOrControl+Shift+K") as the user reads it: "⌘ + ⇧ + K" on macOS,
 * "Ctrl + Shift + K" elsewhere. A "+" key itself ("Ctrl++") stays a key.
 */
export function acceleratorLabel(accelerator: string, mac = IS_MAC): string {
  return acceleratorKeys(accelerator, mac).join(" + ");
}
