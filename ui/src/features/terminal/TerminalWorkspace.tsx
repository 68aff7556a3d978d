// The main window's home page: tabs of split panes with live shells, the header and its
// navigation drawer, the tab bar, side panels, the preset dialog and the shortcut sheet. Every
// session's terminal view lives in a hidden holder and is borrowed by the pane that shows it.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { CalendarClock, Menu, Settings as SettingsIcon, SquareTerminal, BookText, Plus, Radio, FileCheck, History } from "lucide-react";
import { DragRegion } from "../../app/DragRegion";
import { isDesktopShell, listen, type UnlistenFn } from "../../lib/bridge";
import { terminalApi } from "../../lib/api";
import { useSettingsStore } from "../settings/settingsStore";
import { registerTerminalTarget } from "../library/terminalTarget";
import { settingFontSize, isShortcutsKey } from "./keys";
import { tabHasSession } from "./paneTree";
import { PaneTree } from "./PaneTree";
import type { LayoutPresetKind } from "./presets";
import { LayoutPresetModal } from "./LayoutPresetModal";
import { AgentLauncher } from "../agents/AgentLauncher";
import { launchAgent, launchSavedConfig } from "../agents/launchAgent";
import { ChannelPanel } from "../agents/ChannelPanel";
import { ChannelSetupDialog } from "../agents/ChannelSetupDialog";
import { ShortcutsOverlay } from "./ShortcutsOverlay";
import { SidePanelHost, type SidePanelEntry } from "./SidePanelHost";
import { SpecPanel } from "../spec/SpecPanel";
import { SessionsPanel } from "../sessions/SessionsPanel";
import { CompanionLayer } from "../companion/CompanionLayer";
import { TerminalTabBar } from "./TerminalTabBar";
import { TerminalView } from "./TerminalView";
import { currentSessionId, useTerminalStore } from "./terminalStore";
import { runInTerminal, shellSetting } from "./terminalWrites";
import { workspaceToolPanels } from "./workspaceToolPanels";
import { useAgentSessionFiles } from "./agentSessionFiles";
import { FILE_DROP_EVENT, droppedPaths } from "./drops";
import "./terminal.css";

const SIDE_PANEL_ENTRIES: SidePanelEntry[] = [
  { key: "channel", icon: <Radio size={16} aria-hidden />, render: (close) => <ChannelPanel onClose={close} /> },
  { key: "sessions", icon: <History size={16} aria-hidden />, render: (close) => <SessionsPanel onClose={close} /> },
  { key: "spec", icon: <FileCheck size={16} aria-hidden />, render: (close) => <SpecPanel onClose={close} /> },
];

/** Sessions the core still holds from an earlier load of this page: nothing shows them. */
async function closeLeftoverSessions(): Promise<void> {
  const known = new Set(useTerminalStore.getState().sessions.map((session) => session.id));
  const held = await terminalApi.getSessions();
  if (!Array.isArray(held)) return;
  await Promise.all(
    held
      .map((session) => String(session.id ?? ""))
      .filter((id) => id && !known.has(id))
      .map((id) => terminalApi.closeSession(id).catch((error: unknown) => console.error("[terminal] session close failed:", error))),
  );
}

/** Set while the page's first session is being made: a second mount must not make another. */
let firstSessionPending = false;

export function TerminalWorkspace() {
  const { t } = useTranslation("terminal");
  const navigate = useNavigate();
  const sessions = useTerminalStore((state) => state.sessions);
  const tabs = useTerminalStore((state) => state.tabs);
  const activeTabId = useTerminalStore((state) => state.activeTabId);
  const sessionActivity = useTerminalStore((state) => state.sessionActivity);
  const commandHistory = useTerminalStore((state) => state.commandHistory);
  const current = useTerminalStore(currentSessionId);
  const fontSize = settingFontSize(useSettingsStore((state) => state.settings.terminalFontSize));
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [locked, setLocked] = useState(true);
  const [preset, setPreset] = useState<LayoutPresetKind | null>(null);
  const [launcherOpen, setLauncherOpen] = useState(false);
  const [channelSetupOpen, setChannelSetupOpen] = useState(false);
  const holderRef = useRef<HTMLDivElement>(null);
  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  useAgentSessionFiles();

  // The first session of the page; sessions of an earlier load are closed first.
  useEffect(() => {
    if (!isDesktopShell() || firstSessionPending || useTerminalStore.getState().sessions.length > 0) return;
    firstSessionPending = true;
    void (async () => {
      try {
        await closeLeftoverSessions();
      } catch (error) {
        console.error("[terminal] session close failed:", error);
      }
      try {
        if (useTerminalStore.getState().sessions.length === 0) await useTerminalStore.getState().createSession(shellSetting());
      } finally {
        firstSessionPending = false;
      }
    })();
  }, []);

  useEffect(() => registerTerminalTarget({ run: runInTerminal }), []);

  // The sheet's key anywhere on the page, and from a terminal view that took it.
  useEffect(() => {
    const toggle = () => setSheetOpen((open) => !open);
    const onKey = (event: KeyboardEvent) => {
      if (!isShortcutsKey(event) || event.defaultPrevented) return;
      event.preventDefault();
      toggle();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("tessary-toggle-shortcuts", toggle);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("tessary-toggle-shortcuts", toggle);
    };
  }, []);

  // Files dropped anywhere on the window from another program go to the focused view. The page
  // cannot read their paths from the drop itself: the host hands them over.
  useEffect(() => {
    const onDragOver = (event: DragEvent) => event.preventDefault();
    const onDrop = (event: DragEvent) => event.preventDefault();
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);
    let unlisten: UnlistenFn | null = null;
    let cancelled = false;
    if (isDesktopShell()) {
      listen<unknown>(FILE_DROP_EVENT, ({ payload }) => {
        const paths = droppedPaths(payload);
        if (paths.length > 0) window.dispatchEvent(new CustomEvent("tessary-dropped-paths", { detail: paths }));
      })
        .then((stop) => (cancelled ? stop() : (unlisten = stop)))
        .catch((error: unknown) => console.warn("[terminal] drag-drop not available:", error));
    }
    return () => {
      cancelled = true;
      unlisten?.();
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
    };
  }, []);

  const newSession = useCallback(() => void useTerminalStore.getState().createSession(shellSetting()), []);
  const currentSession = sessions.find((session) => session.id === current);
  const currentCwd = (current && sessionActivity[current]?.agentCwd) || currentSession?.workingDirectory || "";

  const go = (route: string) => {
    setDrawerOpen(false);
    void navigate(route);
  };

  return (
    <DragRegion className="terminal-workspace" data-testid="terminal-workspace">
      <header className="terminal-workspace__header" data-drag-surface>
        <button type="button" className="icon-button" aria-label={t("workspace.menu")} title={t("workspace.menu")} onClick={() => setDrawerOpen(true)}>
          <Menu size={16} aria-hidden />
        </button>
        <SquareTerminal size={16} aria-hidden className="terminal-workspace__icon" />
        <h1 className="terminal-workspace__title">{t("workspace.title")}</h1>
      </header>
      <TerminalTabBar
        tabs={tabs}
        activeTabId={activeTabId}
        sessionActivity={sessionActivity}
        commandHistory={commandHistory}
        sessions={sessions}
        locked={locked}
        onSelectTab={(id) => useTerminalStore.getState().setActiveTab(id)}
        onCloseTab={(id) => useTerminalStore.getState().closeTab(id)}
        onFocusPane={(tabId, paneId) => useTerminalStore.getState().setFocusedPane(tabId, paneId)}
        onNewSession={newSession}
        onOpenPreset={setPreset}
        onLaunchAgent={() => setLauncherOpen(true)}
        onLaunchConfig={(id) => void launchSavedConfig(id)}
        onOpenChannelSetup={() => setChannelSetupOpen(true)}
        onShowShortcuts={() => setSheetOpen(true)}
        onToggleLock={() => setLocked((value) => !value)}
        onReorder={(from, to) => useTerminalStore.getState().reorderTabs(from, to)}
      />
      <div className="terminal-workspace__body">
        <div className="terminal-workspace__panes no-drag">
          {activeTab ? (
            <PaneTree tab={activeTab} locked={locked} />
          ) : sessions.length === 0 ? (
            <div className="terminal-workspace__empty" data-testid="terminal-empty">
              <p>{t("workspace.empty")}</p>
              <button type="button" className="button button--primary" onClick={newSession}>
                <Plus size={16} aria-hidden />
                {t("tabs.newTerminal")}
              </button>
            </div>
          ) : null}
        </div>
        <SidePanelHost panels={[...workspaceToolPanels(currentCwd), ...SIDE_PANEL_ENTRIES]} />
      </div>
      <div ref={holderRef} className="terminal-workspace__holder" aria-hidden>
        {sessions.map((session) => (
          <TerminalView
            key={session.id}
            sessionId={session.id}
            fontSize={fontSize}
            isVisible={Boolean(activeTab && tabHasSession(activeTab, session.id))}
            isFocused={session.id === current}
          />
        ))}
      </div>
      <CompanionLayer />
      {drawerOpen && (
        <div className="nav-drawer__backdrop no-drag" onMouseDown={(event) => event.target === event.currentTarget && setDrawerOpen(false)}>
          <nav className="nav-drawer" aria-label={t("workspace.navigation")}>
            <div className="nav-drawer__brand">
              <SquareTerminal size={20} aria-hidden />
              <span>Tessary</span>
            </div>
            <hr />
            <button type="button" className="nav-drawer__entry" onClick={() => go("/library")}>
              <BookText size={16} aria-hidden />
              {t("workspace.snippets")}
            </button>
            <button type="button" className="nav-drawer__entry" onClick={() => go("/schedules")}>
              <CalendarClock size={16} aria-hidden />
              {t("workspace.schedules")}
            </button>
            <button type="button" className="nav-drawer__entry" onClick={() => go("/settings")}>
              <SettingsIcon size={16} aria-hidden />
              {t("workspace.settings")}
            </button>
          </nav>
        </div>
      )}
      {preset && (
        <LayoutPresetModal
          preset={preset}
          defaultCwd={currentCwd}
          isOpen
          onCancel={() => setPreset(null)}
          onConfirm={(config) => {
            setPreset(null);
            void useTerminalStore.getState().createLayoutPreset(config);
          }}
        />
      )}
      <ChannelSetupDialog
        open={channelSetupOpen}
        defaultCwd={currentCwd}
        onClose={() => setChannelSetupOpen(false)}
        onCreate={(config) => {
          setChannelSetupOpen(false);
          void useTerminalStore.getState().createChannelLayout(config);
        }}
      />
      <AgentLauncher open={launcherOpen} defaultCwd={currentCwd} onClose={() => setLauncherOpen(false)} onLaunch={launchAgent} />
      {sheetOpen && <ShortcutsOverlay onClose={() => setSheetOpen(false)} />}
    </DragRegion>
  );
}
