// One session's terminal: the widget bound to the session's pty, its shell-integration sequences,
// output drawn in bounded pieces, agent watching, paste, drops, fitting, search, zoom and its keys.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Terminal, type IDisposable } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { UnicodeGraphemesAddon } from "@xterm/addon-unicode-graphemes";
import "@xterm/xterm/css/xterm.css";
import { ArrowDown } from "lucide-react";
import { isDesktopShell, listen, type UnlistenFn } from "../../lib/bridge";
import { loadServicesConfig } from "../../lib/host";
import { toast } from "../../app/toastStore";
import { sendSystemNotification } from "../../app/notifications";
import { useSettingsStore } from "../settings/settingsStore";
import { agentDisplayName } from "../agents/agentDefinitions";
import { AgentStatusRow } from "../agents/AgentStatusBar";
import { ActivityWatch } from "./activityWatch";
import { keyAction, zoomedFontSize, type KeyAction } from "./keys";
import { ARROW_SEQUENCES, arrowRepeatExtra, shellQuote } from "./shellText";
import { OutputFeed } from "./outputFeed";
import { playAlertSound } from "./alertSound";
import { useTerminalStore, type DetectedAgent } from "./terminalStore";
import { registerTerminalElement } from "./viewRegistry";
import { usePerfMonitor } from "../perf/usePerfMonitor";
import { PerfOverlay } from "../perf/PerfOverlay";
import { registerPasteTarget } from "./pasteTargets";
import { TerminalSearchBox } from "./TerminalSearchBox";
import { TerminalContextMenu } from "./TerminalContextMenu";
import { isOutsideDrop } from "./drops";
import { FONT_FAMILY, NoResizeObserver, THEME, exposeBuffer, openLink, webglAvailable } from "./terminalWidget";
import { bindShellIntegration } from "./shellIntegration";
import { watchAgentProcess } from "./agentWatch";
import { copyTerminalSelection, pasteClipboard, pasteClipboardText } from "./terminalClipboard";

export interface TerminalViewProps {
  sessionId: string;
  fontSize: number;
  isVisible: boolean;
  isFocused: boolean;
}

const PENDING_COMMAND_DELAY_MS = 350;

export function TerminalView({ sessionId, fontSize, isVisible, isFocused }: TerminalViewProps) {
  const { t } = useTranslation("terminal");
  const hostRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const terminalRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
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
    const store = useTerminalStore.getState;
    const terminal = new Terminal({
      fontSize: zoomRef.current,
      fontFamily: FONT_FAMILY,
      cursorStyle: "bar",
      cursorBlink: true,
      scrollback: 10_000,
      allowProposedApi: true,
      theme: THEME,
      linkHandler: { activate: (_event, uri) => openLink(uri) },
    });
    terminalRef.current = terminal;
    const fit = new FitAddon();
    const search = new SearchAddon();
    fitRef.current = fit;
    searchRef.current = search;
    terminal.loadAddon(fit);
    terminal.loadAddon(new UnicodeGraphemesAddon());
    terminal.unicode.activeVersion = "15";
    terminal.loadAddon(new WebLinksAddon((_event, uri) => openLink(uri)));
    terminal.loadAddon(search);
    terminal.open(area);
    const disposables: IDisposable[] = [];
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, run: () => void) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        run();
      }, ms);
      timers.add(timer);
      return timer;
    };
    let disposed = false;

    // The desktop host turns WebGL off (its pages are painted without GPU compositing), so there
    // the renderer addon is not even fetched and the DOM renderer draws.
    if (webglAvailable()) {
      import("@xterm/addon-webgl")
        .then(({ WebglAddon }) => {
          if (disposed) return;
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

    // ----- sequences of the shell integration
    disposables.push(...bindShellIntegration(terminal, sessionId, t));

    // Alternate screen: back on the normal buffer, return to where the user was.
    let normalBase: number | null = null;
    disposables.push(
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
    );

    function updateBottom() {
      const buffer = terminal.buffer.active;
      setAtBottom(buffer.viewportY >= buffer.baseY);
    }

    // ----- activity of an agent in the session
    const watch = new ActivityWatch({
      busy: () => {
        if (!agentRef.current) return;
        store().setSessionActivity(sessionId, "active");
        store().setAgentState(sessionId, "running");
      },
      quiet: (first) => {
        const agent = agentRef.current;
        if (!agent || !first) return;
        store().setSessionActivity(sessionId, "waiting");
        store().setAgentState(sessionId, "idle");
        const settings = useSettingsStore.getState().settings;
        if (settings.agentNotifyOnlyBackground && focusedRef.current) return;
        const name = agentDisplayName(agent.agentId);
        if (settings.agentIdleNotification) {
          toast.info(
            t("notice.waiting", { agent: name }),
            { label: t("notice.switch"), onClick: () => store().setActiveSession(sessionId) },
            8000,
          );
        }
        if (settings.agentSystemNotification) void sendSystemNotification("Tessary", t("notice.waitingForInput", { agent: name }));
        if (settings.agentSoundAlert) playAlertSound(settings.agentSoundType);
      },
    });
    watchRef.current = watch;

    // ----- output, handed over per batch of events in bounded pieces (the widget draws it at its
    // next frame); an unfinished escape sequence waits for the rest
    const feed = new OutputFeed({
      write: (text, parsed) => terminal.write(text, parsed),
      defer: (run) => queueMicrotask(run),
      setTimer: later,
      clearTimer: (timer) => {
        clearTimeout(timer);
        timers.delete(timer);
      },
      onHeldTail: (count) => {
        if (count === 1) console.warn("Truncated terminal escape sequence", { sessionId, count });
      },
      onQueueDepth: (depth) => queueDepthRef.current(depth),
      afterFrame: (run) => requestAnimationFrame(() => run()),
      now: () => performance.now(),
    });
    let sawOutput = false;

    const onOutput = (text: string) => {
      if (disposed) return;
      feed.push(text);
      watch.noteOutput(text.length);
      if (!sawOutput) {
        sawOutput = true;
        later(PENDING_COMMAND_DELAY_MS, () => {
          const pending = store().consumePendingCommand(sessionId);
          if (pending) void store().writeToSession(sessionId, pending);
        });
      }
    };

    // ----- typed input: each data event once, in order
    let heldArrow: { key: string; since: number } | null = null;
    disposables.push(
      terminal.onData((data) => {
        watch.noteInput();
        void store().writeToSession(sessionId, data);
      }),
      terminal.onBinary((data) => {
        watch.noteInput();
        void store().writeToSession(sessionId, data);
      }),
    );

    terminal.attachCustomKeyEventHandler((event) => {
      if (event.type === "keyup") {
        heldArrow = null;
        return true;
      }
      if (event.type !== "keydown") return true;
      const action = keyAction(event);
      if (action) {
        event.preventDefault();
        actionRef.current(action);
        return false;
      }
      if (event.key === "Escape" && !event.ctrlKey && !event.metaKey) {
        setSearchOpen(false);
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

    // ----- fitting to the area
    let lastSize = { width: 0, height: 0 };
    let fitTimer: ReturnType<typeof setTimeout> | null = null;
    let fitting = false;
    const fitNow = () => {
      if (disposed || !visibleRef.current || fitting) return;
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
        if (terminal.cols > 0 && terminal.rows > 0) void store().resizeSession(sessionId, terminal.cols, terminal.rows);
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
    fitNowRef.current = fitNow;
    const observer = new (window.ResizeObserver ?? NoResizeObserver)((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box) return;
      if (Math.abs(box.width - lastSize.width) < 3 && Math.abs(box.height - lastSize.height) < 3) return;
      lastSize = { width: box.width, height: box.height };
      if (fitting) return;
      if (fitTimer !== null) clearTimeout(fitTimer);
      fitTimer = later(100, () => {
        fitTimer = null;
        fitNow();
      });
    });
    observer.observe(area);
    requestAnimationFrame(fitNow);
    later(200, fitNow);

    // ----- the session's events
    const unlisteners: UnlistenFn[] = [];
    const keep = (pending: Promise<UnlistenFn>) =>
      pending.then((unlisten) => (disposed ? unlisten() : unlisteners.push(unlisten)));
    if (isDesktopShell()) {
      void keep(listen<string>(`terminal-output:${sessionId}`, ({ payload }) => onOutput(String(payload))));
      void keep(
        listen<number>(`terminal-exit:${sessionId}`, ({ payload }) => {
          // The pane goes once the line is drawn into the buffer, after all output before it.
          feed.flushAll(`\r\n\u001b[33m[Process exited with code ${Number(payload)}]\u001b[0m\r\n`, () =>
            store().removeSession(sessionId),
          );
        }),
      );
    }

    // ----- which agent runs in the session
    if (isDesktopShell()) watchAgentProcess(sessionId, agentRef, later, () => disposed);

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
      feed.dispose();
      for (const timer of timers) clearTimeout(timer);
      for (const unlisten of unlisteners) unlisten();
      observer.disconnect();
      watch.dispose();
      for (const disposable of disposables) disposable.dispose();
      terminal.dispose();
      terminalRef.current = null;
    };
  }, [sessionId]);

  // ----- the workspace's actions from this view's keys and menu
  actionRef.current = (action: KeyAction) => {
    const store = useTerminalStore.getState();
    const terminal = terminalRef.current;
    switch (action.kind) {
      case "shift-enter":
        void store.writeToSession(sessionId, "\u001b[13;2u");
        break;
      case "paste":
        void pasteFromClipboard();
        break;
      case "copy":
        copySelection();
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
        jumpToPrompt(action.step);
        break;
      case "search":
        setSearchOpen(true);
        break;
      case "zoom": {
        const setting = fontSize;
        zoomRef.current = zoomedFontSize(zoomRef.current, action.step, setting);
        if (terminal) terminal.options.fontSize = zoomRef.current;
        fitNowRef.current();
        break;
      }
      case "shortcuts":
        window.dispatchEvent(new CustomEvent("tessary-toggle-shortcuts"));
        break;
      case "perf-monitor":
        setPerfOn((on) => !on);
        break;
    }
  };

  function jumpToPrompt(step: 1 | -1) {
    const terminal = terminalRef.current;
    if (!terminal) return;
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

  const currentTerminal = () => terminalRef.current;
  const copySelection = () => copyTerminalSelection(currentTerminal);
  const pasteText = () => pasteClipboardText(currentTerminal);
  const pasteFromClipboard = () => pasteClipboard(currentTerminal);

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
