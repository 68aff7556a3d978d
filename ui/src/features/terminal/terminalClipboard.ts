// A terminal's clipboard: its selection copied; a paste gives an image or copied files as quoted
// paths, and text otherwise.
import type { Terminal } from "@xterm/xterm";
import { isDesktopShell } from "../../lib/bridge";
import { terminalApi } from "../../lib/api";
import { clipboard } from "../../lib/host";
import { shellQuote } from "./shellText";

export function copyTerminalSelection(current: () => Terminal | null) {
  const text = current()?.getSelection() ?? "";
  if (!text) return;
  clipboard.writeText(text).catch((error: unknown) => console.error("[terminal] clipboard write failed:", error));
}

export async function pasteClipboardText(current: () => Terminal | null) {
  try {
    const text = await clipboard.readText();
    if (text) current()?.paste(text);
  } catch (error) {
    console.error("[terminal] clipboard read failed:", error);
  }
}

export async function pasteClipboard(current: () => Terminal | null) {
  const terminal = current();
  if (!terminal || !isDesktopShell()) return;
  try {
    const image = await terminalApi.readClipboardImage();
    if (image) {
      terminal.paste(shellQuote(image));
      return;
    }
  } catch (error) {
    console.error("[terminal] read_clipboard_image failed:", error);
  }
  try {
    const paths = await terminalApi.readClipboardFilePaths();
    if (paths.length > 0) {
      terminal.paste(paths.map(shellQuote).join(" "));
      return;
    }
  } catch (error) {
    console.error("[terminal] read_clipboard_file_paths failed:", error);
  }
  await pasteClipboardText(current);
}
