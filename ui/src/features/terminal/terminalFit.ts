// A terminal fitted to its area: columns and rows follow the area's size (settled for a moment
// after a resize), the session's pty hears the new size, and the view keeps its place.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { ActivityWatch } from "./activityWatch";
import { NoResizeObserver } from "./terminalWidget";
import { useTerminalStore } from "./terminalStore";

const SETTLE_MS = 100;
const LATE_FIT_MS = 200;

export interface FitBinding {
  /** Fits now, when the view is visible and not already fitting. */
  fitNow: () => void;
  dispose: () => void;
}

export function bindFitting(options: {
  terminal: Terminal;
  fit: FitAddon;
  area: HTMLElement;
  sessionId: string;
  watch: ActivityWatch;
  visible: () => boolean;
  later: (ms: number, run: () => void) => ReturnType<typeof setTimeout>;
}): FitBinding {
  const { terminal, fit, area, sessionId, watch, visible, later } = options;
  let lastSize = { width: 0, height: 0 };
  let fitTimer: ReturnType<typeof setTimeout> | null = null;
  let fitting = false;
  let disposed = false;

  const fitNow = () => {
    if (disposed || !visible() || fitting) return;
    const proposed = fit.proposeDimensions();
    if (!proposed || !proposed.cols || !proposed.rows) return;
    fitting = true;
    try {
      watch.noteFit();
      const buffer = terminal.buffer.active;
      const oldBase = buffer.baseY;
      const oldViewport = buffer.viewportY;
      const wasAtBottom = oldViewport >= oldBase;
      if (proposed.cols === terminal.cols && proposed.rows !== terminal.rows) {
        terminal.resize(terminal.cols, proposed.rows);
      } else {
        fit.fit();
      }
      if (terminal.cols > 0 && terminal.rows > 0) void useTerminalStore.getState().resizeSession(sessionId, terminal.cols, terminal.rows);
      if (wasAtBottom) {
        terminal.scrollToBottom();
      } else if (oldBase > 0) {
        const newBase = terminal.buffer.active.baseY;
        const line = newBase === oldBase ? oldViewport : Math.round((oldViewport * newBase) / oldBase);
        requestAnimationFrame(() => terminal.scrollToLine(Math.min(line, newBase)));
      }
    } catch (error) {
      console.error("[terminal] resize error during setup:", error);
    } finally {
      fitting = false;
    }
  };

  const observer = new (window.ResizeObserver ?? NoResizeObserver)((entries) => {
    const box = entries[entries.length - 1]?.contentRect;
    if (!box) return;
    if (Math.abs(box.width - lastSize.width) < 3 && Math.abs(box.height - lastSize.height) < 3) return;
    lastSize = { width: box.width, height: box.height };
    if (fitting) return;
    if (fitTimer !== null) clearTimeout(fitTimer);
    fitTimer = later(SETTLE_MS, () => {
      fitTimer = null;
      fitNow();
    });
  });
  observer.observe(area);
  requestAnimationFrame(fitNow);
  later(LATE_FIT_MS, fitNow);

  return {
    fitNow,
    dispose: () => {
      disposed = true;
      observer.disconnect();
    },
  };
}
