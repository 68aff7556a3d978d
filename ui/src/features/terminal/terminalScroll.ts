// Where a terminal's view stands: back at the user's place when the alternate screen closes,
// whether it shows the bottom, and jumps from prompt to prompt.
import type { IDisposable, Terminal } from "@xterm/xterm";
import { useTerminalStore } from "./terminalStore";

export function bindScrollPlace(terminal: Terminal, onAtBottom: (atBottom: boolean) => void): IDisposable[] {
  // Alternate screen: back on the normal buffer, return to where the user was.
  let normalBase: number | null = null;
  const updateBottom = () => {
    const buffer = terminal.buffer.active;
    onAtBottom(buffer.viewportY >= buffer.baseY);
  };
  return [
    terminal.parser.registerCsiHandler({ prefix: "?", final: "h" }, (params) => {
      if (params.includes(1049)) normalBase = terminal.buffer.normal.viewportY;
      return false;
    }),
    terminal.buffer.onBufferChange((buffer) => {
      if (buffer.type !== "normal" || normalBase === null) return;
      const line = normalBase;
      normalBase = null;
      requestAnimationFrame(() => terminal.scrollToLine(line));
    }),
    terminal.onScroll(() => updateBottom()),
    terminal.onWriteParsed(() => updateBottom()),
  ];
}

/** Scrolls to the nearest prompt above (step -1) or below (step 1) the top of the view. */
export function jumpToPrompt(terminal: Terminal, sessionId: string, step: 1 | -1): void {
  const top = terminal.buffer.active.viewportY;
  const prompts = (useTerminalStore.getState().promptMarkers[sessionId] ?? [])
    .filter((marker) => marker.type === "prompt-start")
    .map((marker) => marker.line);
  const target =
    step < 0
      ? prompts.filter((line) => line < top).reduce<number | null>((best, line) => (best === null || line > best ? line : best), null)
      : prompts.filter((line) => line > top).reduce<number | null>((best, line) => (best === null || line < best ? line : best), null);
  if (target !== null) terminal.scrollToLine(target);
}
