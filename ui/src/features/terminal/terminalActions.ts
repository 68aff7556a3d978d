// The workspace's actions a terminal view's keys and menu ask for: some act on this view's widget,
// the rest on the workspace's tabs and panes.
import type { Terminal } from "@xterm/xterm";
import { useSettingsStore } from "../settings/settingsStore";
import { zoomedFontSize, type KeyAction } from "./keys";
import { jumpToPrompt } from "./terminalScroll";
import { useTerminalStore } from "./terminalStore";

export interface ActionTarget {
  sessionId: string;
  terminal: Terminal | null;
  /** The font size setting, the base of zooming. */
  fontSize: number;
  /** The view's zoomed font size, changed by zooming. */
  zoomRef: { current: number };
  fitNow: () => void;
  copy: () => void;
  paste: () => Promise<void>;
  openSearch: () => void;
  togglePerf: () => void;
}

export function runTerminalAction(action: KeyAction, target: ActionTarget): void {
  const store = useTerminalStore.getState();
  const { sessionId, terminal } = target;
  switch (action.kind) {
    case "shift-enter":
      void store.writeToSession(sessionId, "\u001b[13;2u");
      break;
    case "paste":
      void target.paste();
      break;
    case "copy":
      target.copy();
      break;
    case "clear":
      terminal?.clear();
      break;
    case "select-all":
      terminal?.selectAll();
      break;
    case "split":
      void store.splitFocusedPane(action.direction);
      break;
    case "new-tab":
      void store.createSession(useSettingsStore.getState().settings.terminalShell || undefined);
      break;
    case "close-pane":
      store.closeFocusedPane();
      break;
    case "cycle-tab": {
      const { tabs, activeTabId } = store;
      if (tabs.length === 0) break;
      const index = tabs.findIndex((tab) => tab.id === activeTabId);
      const next = (index + action.step + tabs.length) % tabs.length;
      store.setActiveTab(tabs[next]!.id);
      break;
    }
    case "move-focus":
      store.moveFocus(action.direction);
      break;
    case "prompt-jump":
      if (terminal) jumpToPrompt(terminal, sessionId, action.step);
      break;
    case "search":
      target.openSearch();
      break;
    case "zoom": {
      target.zoomRef.current = zoomedFontSize(target.zoomRef.current, action.step, target.fontSize);
      if (terminal) terminal.options.fontSize = target.zoomRef.current;
      target.fitNow();
      break;
    }
    case "shortcuts":
      window.dispatchEvent(new CustomEvent("tessary-toggle-shortcuts"));
      break;
    case "perf-monitor":
      target.togglePerf();
      break;
  }
}
