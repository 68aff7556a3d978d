// What a terminal widget is made with: its colours and font, its addons, the stand-in size
// observer, whether WebGL can draw, where its links go, and its buffer laid open to the end-to-end checks.
import { Terminal, type IDisposable } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { UnicodeGraphemesAddon } from "@xterm/addon-unicode-graphemes";
import { openUrl } from "../../lib/host";

export const THEME = {
  background: "#0f172a",
  foreground: "#e2e8f0",
  cursor: "#f59e0b",
  cursorAccent: "#0f172a",
  selectionBackground: "#334155",
  black: "#1e293b",
  red: "#ef4444",
  green: "#22c55e",
  yellow: "#f59e0b",
  blue: "#3b82f6",
  magenta: "#a855f7",
  cyan: "#06b6d4",
  white: "#e2e8f0",
  brightBlack: "#475569",
  brightRed: "#f87171",
  brightGreen: "#4ade80",
  brightYellow: "#fbbf24",
  brightBlue: "#60a5fa",
  brightMagenta: "#c084fc",
  brightCyan: "#22d3ee",
  brightWhite: "#f8fafc",
};

// A monospace face, then the symbol face of terminal.css, then colour emoji: the symbols agents
// print (⏺ ⎿ ✻ ● ☐ ✓ …) draw as text in the cell, while a real emoji (🤖) still finds the emoji face.
export const FONT_FAMILY =
  '"JetBrains Mono", Menlo, Monaco, "DejaVu Sans Mono", "Tessary Terminal Symbols", "Noto Color Emoji", monospace';

/** A widget opened in `area` with its fitting, search, grapheme and link addons. */
export function openTerminal(area: HTMLElement, fontSize: number): { terminal: Terminal; fit: FitAddon; search: SearchAddon } {
  const terminal = new Terminal({
    fontSize,
    fontFamily: FONT_FAMILY,
    cursorStyle: "bar",
    cursorBlink: true,
    scrollback: 10_000,
    allowProposedApi: true,
    theme: THEME,
    linkHandler: { activate: (_event, uri) => openLink(uri) },
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  terminal.loadAddon(fit);
  terminal.loadAddon(new UnicodeGraphemesAddon());
  terminal.unicode.activeVersion = "15";
  terminal.loadAddon(new WebLinksAddon((_event, uri) => openLink(uri)));
  terminal.loadAddon(search);
  terminal.open(area);
  return { terminal, fit, search };
}

/**
 * The WebGL renderer, where the page can have it; the desktop host turns WebGL off (its pages are
 * painted without GPU compositing), so there the addon is not even fetched and the DOM renderer draws.
 */
export function loadWebglRenderer(
  terminal: Terminal,
  fit: FitAddon,
  sessionId: string,
  disposables: IDisposable[],
  disposed: () => boolean,
): void {
  if (!webglAvailable()) return;
  import("@xterm/addon-webgl")
    .then(({ WebglAddon }) => {
      if (disposed()) return;
      const webgl = new WebglAddon();
      terminal.loadAddon(webgl);
      disposables.push(
        webgl.onContextLoss(() => {
          console.warn("WebGL context loss in terminal", sessionId);
          webgl.dispose();
          fit.fit();
          terminal.refresh(0, terminal.rows - 1);
        }),
      );
    })
    .catch((error: unknown) => console.warn("[terminal] WebGL not available, fallback to DOM renderer:", error));
}

/** Stands in where the page has no size observer (a test document): fits then come from focus and visibility. */
export class NoResizeObserver {
  constructor(_callback: ResizeObserverCallback) {}
  observe(): void {}
  disconnect(): void {}
}

let webglAnswer: boolean | undefined;

/** Whether the page can have a WebGL2 context (asked once per page). */
export function webglAvailable(): boolean {
  if (webglAnswer === undefined) {
    try {
      webglAnswer = document.createElement("canvas").getContext("webgl2") !== null;
    } catch {
      webglAnswer = false;
    }
  }
  return webglAnswer;
}

/** Only http and https links leave the page, through the desktop's opener. */
export function openLink(uri: string): void {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return;
  openUrl(url.href).catch((error: unknown) => console.error("[terminal] shell open failed:", error));
}

/** The lines of a buffer as text, for the end-to-end checks (present only under WebDriver). */
export function exposeBuffer(sessionId: string, terminal: Terminal): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => {};
  const holder = window as unknown as {
    __terminalBuffers?: Record<string, (part?: "cursor" | number) => string[]>;
    __closedTerminalBuffers?: Record<string, string[]>;
    __terminals?: Record<string, Terminal>;
  };
  // read() gives every line (wrapped rows joined); read("cursor") the cursor's row; read(n) the last n rows.
  const read = (part?: "cursor" | number) => {
    const buffer = terminal.buffer.active;
    if (part === "cursor") return [buffer.getLine(buffer.baseY + buffer.cursorY)?.translateToString(true) ?? ""];
    const lines: string[] = [];
    const first = typeof part === "number" ? Math.max(0, buffer.length - part) : 0;
    for (let index = first; index < buffer.length; index++) {
      const row = buffer.getLine(index);
      const text = row?.translateToString(!buffer.getLine(index + 1)?.isWrapped) ?? "";
      if (row?.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
      else lines.push(text);
    }
    return lines;
  };
  holder.__terminalBuffers ??= {};
  holder.__terminalBuffers[sessionId] = read;
  // The widget itself, for the benchmarks that write into it straight (no pty, no bridge).
  holder.__terminals ??= {};
  holder.__terminals[sessionId] = terminal;
  // The last screen of a closed view stays readable: its exit line is written just before it goes.
  return () => {
    delete holder.__terminalBuffers?.[sessionId];
    delete holder.__terminals?.[sessionId];
    holder.__closedTerminalBuffers ??= {};
    holder.__closedTerminalBuffers[sessionId] = read();
  };
}
