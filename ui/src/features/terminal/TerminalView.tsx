// One session's terminal: the widget bound to the session's pty and everything that lives with it
// (its shell integration, output, input, fitting and agent watching, each in a file of its own),
// the view's overlays, drops, zoom and the workspace's actions from its keys and menu.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Terminal, IDisposable } from "@xterm/xterm";
import type { SearchAddon } from "@xterm/addon-search";
import "@xterm/xterm/css/xterm.css";
import { ArrowDown } from "lucide-react";
import { isDesktopShell } from "../../lib/bridge";
import { loadServicesConfig } from "../../lib/host";
import { AgentStatusRow } from "../agents/AgentStatusBar";
import type { ActivityWatch } from "./activityWatch";
import type { KeyAction } from "./keys";
import { shellQuote } from "./shellText";
import { useTerminalStore, type DetectedAgent } from "./terminalStore";
import { registerTerminalElement } from "./viewRegistry";
import { usePerfMonitor } from "../perf/usePerfMonitor";
import { PerfOverlay } from "../perf/PerfOverlay";
import { registerPasteTarget } from "./pasteTargets";
import { TerminalSearchBox } from "./TerminalSearchBox";
import { TerminalContextMenu } from "./TerminalContextMenu";
import { isOutsideDrop } from "./drops";
import { exposeBuffer, loadWebglRenderer, openTerminal } from "./terminalWidget";
import { bindShellIntegration } from "./shellIntegration";
import { watchAgentActivity, watchAgentProcess } from "./agentWatch";
import { copyTerminalSelection, pasteClipboard, pasteClipboardText } from "./terminalClipboard";
import { bindScrollPlace } from "./terminalScroll";
import { bindTerminalInput } from "./terminalInput";
import { bindFitting } from "./terminalFit";
import { bindSessionOutput } from "./terminalOutput";
import { runTerminalAction } from "./terminalActions";
import { ViewTimers } from "./viewTimers";

export interface TerminalViewProps {
  sessionId: string;
  fontSize: number;
  isVisible: boolean;
  isFocused: boolean;
}

export function TerminalView({ sessionId, fontSize, isVisible, isFocused }: TerminalViewProps) {
  const { t } = useTranslation("terminal");
  const hostRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const terminalRef = useRef<Terminal | null>(null);
  const searchRef = useRef<SearchAddon | null>(null);
  const watchRef = useRef<ActivityWatch | null>(null);
  const agentRef = useRef<DetectedAgent | null>(null);
  const visibleRef = useRef(isVisible);
  const focusedRef = useRef(isFocused);
  const zoomRef = useRef(fontSize);
  const fitNowRef = useRef<() => void>(() => {});
  const [atBottom, setAtBottom] = useState(true);
  const [searchOpen, setSearchOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; hasSelection: boolean } | null>(null);
  const [perfOn, setPerfOn] = useState(false);
  const [perfFolders, setPerfFolders] = useState<{ log: string | null; home: string | null }>({ log: null, home: null });
  const perf = usePerfMonitor(perfOn, terminalRef.current);
  const queueDepthRef = useRef(perf.setQueueDepth);
  queueDepthRef.current = perf.setQueueDepth;

  visibleRef.current = isVisible;
  focusedRef.current = isFocused;

  const actionRef = useRef<(action: KeyAction) => void>(() => {});

  // ----- the widget and everything bound to its life
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const { terminal, fit, search } = openTerminal(area, zoomRef.current);
    terminalRef.current = terminal;
    searchRef.current = search;
    const disposables: IDisposable[] = [];
    const timers = new ViewTimers();
    let disposed = false;

    loadWebglRenderer(terminal, fit, sessionId, disposables, () => disposed);
    disposables.push(...bindShellIntegration(terminal, sessionId, t));
    disposables.push(...bindScrollPlace(terminal, setAtBottom));

    const watch = watchAgentActivity(sessionId, agentRef, focusedRef, t);
    watchRef.current = watch;
    disposables.push(
      ...bindTerminalInput(terminal, sessionId, watch, {
        onAction: (action) => actionRef.current(action),
        onEscape: () => setSearchOpen(false),
      }),
    );
    const fitting = bindFitting({ terminal, fit, area, sessionId, watch, visible: () => visibleRef.current, later: timers.later });
    fitNowRef.current = fitting.fitNow;
    const stopOutput = bindSessionOutput({
      terminal,
      sessionId,
      watch,
      timers,
      onQueueDepth: (depth) => queueDepthRef.current(depth),
    });
    if (isDesktopShell()) watchAgentProcess(sessionId, agentRef, timers.later, () => disposed);

    const hideBuffer = exposeBuffer(sessionId, terminal);
    const unregister = hostRef.current ? registerTerminalElement(sessionId, hostRef.current) : () => {};
    const unregisterPaste = registerPasteTarget(sessionId, {
      bracketedPaste: () => terminal.modes.bracketedPasteMode,
      paste: (text) => terminal.paste(text),
    });

    return () => {
      disposed = true;
      unregister();
      unregisterPaste();
      hideBuffer();
      stopOutput();
      timers.clearAll();
      fitting.dispose();
      watch.dispose();
      for (const disposable of disposables) disposable.dispose();
      terminal.dispose();
      terminalRef.current = null;
    };
  }, [sessionId]);

  const currentTerminal = () => terminalRef.current;
  const copySelection = () => copyTerminalSelection(currentTerminal);
  const pasteText = () => pasteClipboardText(currentTerminal);

  // ----- the workspace's actions from this view's keys and menu
  actionRef.current = (action: KeyAction) =>
    runTerminalAction(action, {
      sessionId,
      terminal: terminalRef.current,
      fontSize,
      zoomRef,
      fitNow: () => fitNowRef.current(),
      copy: copySelection,
      paste: () => pasteClipboard(currentTerminal),
      openSearch: () => setSearchOpen(true),
      togglePerf: () => setPerfOn((on) => !on),
    });

  // ----- visibility, focus and the font size setting
  useEffect(() => {
    if (isVisible) fitNowRef.current();
  }, [isVisible]);

  useEffect(() => {
    if (!isFocused) return;
    watchRef.current?.reset();
    useTerminalStore.getState().clearSessionActivity(sessionId);
    fitNowRef.current();
    const timer = setTimeout(() => terminalRef.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, [isFocused, sessionId]);

  useEffect(() => {
    zoomRef.current = fontSize;
    const terminal = terminalRef.current;
    if (terminal && terminal.options.fontSize !== fontSize) {
      terminal.options.fontSize = fontSize;
      fitNowRef.current();
    }
  }, [fontSize]);

  // Files from a file manager go to the focused view; text dragged inside the page to this one.
  const onDragOver = (event: React.DragEvent) => {
    event.preventDefault();
  };
  const onDrop = (event: React.DragEvent) => {
    event.preventDefault();
    if (isOutsideDrop(event.dataTransfer)) return;  // the workspace hands its paths to the focused view
    const text = event.dataTransfer.getData("text/plain");
    if (text) terminalRef.current?.paste(text);
  };
  useEffect(() => {
    const onPaths = (event: Event) => {
      if (!focusedRef.current) return;
      const paths = (event as CustomEvent<string[]>).detail;
      terminalRef.current?.paste(paths.map(shellQuote).join(" "));
    };
    window.addEventListener("tessary-dropped-paths", onPaths);
    return () => window.removeEventListener("tessary-dropped-paths", onPaths);
  }, []);

  useEffect(() => {
    if (!perfOn) return;
    let current = true;
    void loadServicesConfig().then((config) => {
      if (current) setPerfFolders({ log: config.perfLogFolder, home: config.homeFolder });
    });
    return () => {
      current = false;
    };
  }, [perfOn]);

  const onContextMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, hasSelection: Boolean(terminalRef.current?.hasSelection()) });
  };

  return (
    <div ref={hostRef} className="terminal-view" data-testid={`terminal-view-${sessionId}`} data-session-id={sessionId}>
      {/* The agent's status row; empty without an agent, so every pane's terminal has one height. */}
      <AgentStatusRow sessionId={sessionId} />
      <div
        ref={areaRef}
        className="terminal-view__area"
        onContextMenu={onContextMenu}
        onDragOver={onDragOver}
        onDrop={onDrop}
      />
      {searchOpen && searchRef.current && terminalRef.current && (
        <TerminalSearchBox
          search={searchRef.current}
          terminal={terminalRef.current}
          onClose={() => {
            setSearchOpen(false);
            terminalRef.current?.focus();
          }}
        />
      )}
      {perfOn && (
        <PerfOverlay
          metrics={perf.metrics}
          logFolder={perfFolders.log}
          homeFolder={perfFolders.home}
          onClose={() => {
            setPerfOn(false);
            terminalRef.current?.focus();
          }}
        />
      )}
      {!atBottom && (
        <button type="button" className="terminal-view__bottom" onClick={() => terminalRef.current?.scrollToBottom()}>
          <ArrowDown size={14} aria-hidden />
          {t("view.bottom")}
        </button>
      )}
      {menu && (
        <TerminalContextMenu
          x={menu.x}
          y={menu.y}
          hasSelection={menu.hasSelection}
          onClose={() => setMenu(null)}
          onCopy={copySelection}
          onPaste={() => void pasteText()}
          onSelectAll={() => terminalRef.current?.selectAll()}
          onClear={() => terminalRef.current?.clear()}
          onSplit={(direction) => void useTerminalStore.getState().splitFocusedPane(direction)}
        />
      )}
    </div>
  );
}
