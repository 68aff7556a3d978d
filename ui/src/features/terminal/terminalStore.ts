// The terminal workspace's one store: sessions, tabs of pane trees, focus, per-session activity,
// pending commands, command records and prompt markers. Nothing of it is persisted.
import { create } from "zustand";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { terminalApi } from "../../lib/api";
import i18n from "../../lib/i18n";
import { toast } from "../../app/toastStore";
import { useSettingsStore } from "../settings/settingsStore";
import {
  findLeaf,
  firstLeaf,
  makeSplit,
  insertBeside,
  leavesOf,
  makeLeaf,
  neighbourPane,
  newPaneId,
  removeLeaf,
  replaceRatios,
  swapSessions,
  tabHasSession,
  type FocusDirection,
  type PaneLeaf,
  type SplitDirection,
  type TerminalTab,
} from "./paneTree";
import { presetTree, roleToCommand, type LayoutPresetConfig } from "./presets";
import { channelLayoutLines, randomChannelId, type ChannelLayoutConfig } from "../agents/channelLaunch";

export interface TerminalSessionInfo {
  id: string;
  name: string;
  shell: string;
  workingDirectory: string;
  status: string;
  createdAt: string;
  shellPid: number | null;
}

export type AgentState = "starting" | "running" | "idle" | "completed";

export interface SessionActivity {
  state: "active" | "waiting";
  agentType: string | null;
  agentPid: number | null;
  agentState: AgentState | null;
  agentCwd: string | null;
  agentSessionFile: string | null;
  channelName: string | null;
}

export interface DetectedAgent {
  agentId: string;
  pid: number;
  cwd?: string | null;
}

export interface CommandRecord {
  command: string;
  exitCode: number;
  duration: number;
  cwd: string;
  timestamp: number;
}

export interface PromptMarker {
  type: "prompt-start" | "output-start" | "command-end";
  exitCode?: number;
  line: number;
}

export const MAX_COMMAND_RECORDS = 500;

interface TerminalState {
  sessions: TerminalSessionInfo[];
  activeSessionId: string | null;
  isLoading: boolean;
  error: string | null;
  tabs: TerminalTab[];
  activeTabId: string | null;
  sessionActivity: Record<string, SessionActivity>;
  pendingCommands: Record<string, string>;
  commandHistory: Record<string, CommandRecord[]>;
  promptMarkers: Record<string, PromptMarker[]>;

  /** `env` variables are set in the new shell's environment (never typed into it). */
  createSession: (shell?: string, cwd?: string, name?: string, env?: Record<string, string>) => Promise<TerminalSessionInfo | null>;
  removeSession: (id: string) => void;
  writeToSession: (id: string, data: string) => Promise<void>;
  resizeSession: (id: string, cols: number, rows: number) => Promise<void>;
  renameSession: (id: string, name: string) => void;
  updateSessionCwd: (id: string, cwd: string) => void;
  setActiveSession: (id: string) => void;
  setSessionActivity: (id: string, state: SessionActivity["state"]) => void;
  clearSessionActivity: (id: string) => void;
  setAgentInfo: (id: string, agent: DetectedAgent) => void;
  setAgentState: (id: string, agentState: AgentState) => void;
  setAgentSessionFile: (id: string, locator: string) => void;
  clearAgentInfo: (id: string) => void;
  addCommandEntry: (id: string, record: CommandRecord) => void;
  addPromptMarker: (id: string, marker: PromptMarker) => void;
  setPendingCommand: (id: string, text: string) => void;
  consumePendingCommand: (id: string) => string | null;
  setActiveTab: (tabId: string) => void;
  closeTab: (tabId: string) => void;
  reorderTabs: (from: number, to: number) => void;
  splitFocusedPane: (direction: SplitDirection, position?: "before" | "after") => Promise<void>;
  closeFocusedPane: () => void;
  setFocusedPane: (tabId: string, paneId: string) => void;
  moveFocus: (direction: FocusDirection) => void;
  updatePaneRatios: (tabId: string, splitId: string, ratios: number[]) => void;
  swapPaneSessions: (paneA: string, paneB: string) => void;
  createLayoutPreset: (config: LayoutPresetConfig) => Promise<void>;
  /** A "Channel" tab of one supervisor and its workers, each typing its channel launch line. */
  createChannelLayout: (config: ChannelLayoutConfig) => Promise<void>;
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, { ns: "terminal", ...options });

/** A session record as the page keeps it, from the core's answer. */
export function toSessionInfo(raw: unknown): TerminalSessionInfo {
  if (raw === null || typeof raw !== "object" || typeof (raw as { id?: unknown }).id !== "string") {
    throw "malformed answer from the core";
  }
  return readSessionInfo(raw as Record<string, unknown>);
}

function readSessionInfo(raw: Record<string, unknown>): TerminalSessionInfo {
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return {
    id: text(raw.id),
    name: text(raw.name),
    shell: text(raw.shell),
    workingDirectory: text(raw.workingDirectory),
    status: text(raw.status),
    createdAt: text(raw.createdAt),
    shellPid: typeof raw.shellPid === "number" ? raw.shellPid : null,
  };
}

function shellSetting(): string | undefined {
  return useSettingsStore.getState().settings.terminalShell || undefined;
}

function closeInBackground(ids: string[]): void {
  if (!isDesktopShell()) return;
  for (const id of ids) {
    terminalApi.closeSession(id).catch((error: unknown) => console.error("[terminal] session close failed:", error));
  }
}

function without<T>(record: Record<string, T>, ids: string[]): Record<string, T> {
  const next = { ...record };
  for (const id of ids) delete next[id];
  return next;
}

function emptyActivity(): SessionActivity {
  return { state: "active", agentType: null, agentPid: null, agentState: null, agentCwd: null, agentSessionFile: null, channelName: null };
}

async function createOnCore(shell?: string, cwd?: string, name?: string, env?: Record<string, string>): Promise<TerminalSessionInfo> {
  return toSessionInfo(await terminalApi.createSession(shell, cwd, name, env));
}

export const useTerminalStore = create<TerminalState>((set, get) => {
  /** The session shown in the focused pane of a tab. */
  const focusedSessionOf = (tab: TerminalTab | undefined): string | null =>
    tab ? (findLeaf(tab.root, tab.focusedPaneId)?.sessionId ?? null) : null;

  /** Removes a tab; when it was active, the last remaining tab becomes active. */
  const dropTab = (tabId: string) => {
    const { tabs, activeTabId } = get();
    const remaining = tabs.filter((candidate) => candidate.id !== tabId);
    if (activeTabId !== tabId) {
      set({ tabs: remaining });
      return;
    }
    const last = remaining[remaining.length - 1];
    set({ tabs: remaining, activeTabId: last?.id ?? null, activeSessionId: focusedSessionOf(last) });
  };

  /** Removes a pane from its tab; the tab goes when it empties (see the workspace's rules). */
  const removePane = (tabId: string, paneId: string) => {
    const { tabs, activeTabId } = get();
    const tab = tabs.find((candidate) => candidate.id === tabId);
    if (!tab) return;
    const root = removeLeaf(tab.root, paneId);
    if (root === null) {
      dropTab(tabId);
      return;
    }
    const focusedPaneId = tab.focusedPaneId === paneId ? firstLeaf(root).id : tab.focusedPaneId;
    const updated: TerminalTab = { ...tab, root, focusedPaneId };
    set({
      tabs: tabs.map((candidate) => (candidate.id === tabId ? updated : candidate)),
      ...(activeTabId === tabId ? { activeSessionId: focusedSessionOf(updated) } : {}),
    });
  };

  const dropSessions = (ids: string[]) =>
    set((state) => ({
      sessions: state.sessions.filter((session) => !ids.includes(session.id)),
      sessionActivity: without(state.sessionActivity, ids),
      pendingCommands: without(state.pendingCommands, ids),
    }));

  const changeActivity = (id: string, change: (record: SessionActivity | undefined) => SessionActivity | null) =>
    set((state) => {
      const next = change(state.sessionActivity[id]);
      if (next === null) return { sessionActivity: without(state.sessionActivity, [id]) };
      return { sessionActivity: { ...state.sessionActivity, [id]: next } };
    });

  return {
    sessions: [],
    activeSessionId: null,
    isLoading: false,
    error: null,
    tabs: [],
    activeTabId: null,
    sessionActivity: {},
    pendingCommands: {},
    commandHistory: {},
    promptMarkers: {},

    async createSession(shell, cwd, name, env) {
      if (!isDesktopShell()) return null;
      set({ isLoading: true });
      try {
        const session = await createOnCore(shell, cwd, name, env && Object.keys(env).length > 0 ? env : undefined);
        const leaf = makeLeaf(session.id);
        const tab: TerminalTab = { id: newPaneId(), root: leaf, focusedPaneId: leaf.id };
        set((state) => ({
          sessions: [...state.sessions, session],
          tabs: [...state.tabs, tab],
          activeTabId: tab.id,
          activeSessionId: session.id,
          isLoading: false,
          error: null,
        }));
        return session;
      } catch (failure) {
        const text = errorText(failure);
        console.error("Failed to create terminal session:", failure);
        toast.error(t("errors.createTerminal", { error: text }));
        set({ isLoading: false, error: text });
        return null;
      }
    },

    removeSession(id) {
      dropSessions([id]);
      closeInBackground([id]);
      const tab = get().tabs.find((candidate) => tabHasSession(candidate, id));
      const leaf = tab ? leavesOf(tab.root).find((candidate) => candidate.sessionId === id) : undefined;
      if (tab && leaf) removePane(tab.id, leaf.id);
      if (get().activeSessionId === id) {
        const sessions = get().sessions;
        set({ activeSessionId: sessions[sessions.length - 1]?.id ?? null });
      }
    },

    async writeToSession(id, data) {
      if (!isDesktopShell()) return;
      try {
        await terminalApi.writeToTerminal(id, data);
      } catch (failure) {
        set({ error: errorText(failure) });
      }
    },

    async resizeSession(id, cols, rows) {
      if (!isDesktopShell()) return;
      try {
        await terminalApi.resizeTerminal(id, cols, rows);
      } catch (failure) {
        console.error("Resize error:", failure);
      }
    },

    renameSession(id, name) {
      set((state) => ({ sessions: state.sessions.map((session) => (session.id === id ? { ...session, name } : session)) }));
    },

    updateSessionCwd(id, cwd) {
      set((state) => ({
        sessions: state.sessions.map((session) => (session.id === id ? { ...session, workingDirectory: cwd } : session)),
      }));
    },

    setActiveSession(id) {
      const tab = get().tabs.find((candidate) => tabHasSession(candidate, id));
      set({ activeSessionId: id, ...(tab ? { activeTabId: tab.id } : {}) });
      changeActivity(id, (record) => {
        if (!record) return null;
        return record.agentType ? { ...record, state: "active" } : null;
      });
    },

    setSessionActivity(id, state) {
      changeActivity(id, (record) => ({ ...(record ?? emptyActivity()), state }));
    },

    clearSessionActivity(id) {
      changeActivity(id, (record) => (record && (record.agentType || record.channelName) ? { ...record, state: "active" } : null));
    },

    setAgentInfo(id, agent) {
      changeActivity(id, (record) => ({
        ...(record ?? emptyActivity()),
        agentType: agent.agentId,
        agentPid: agent.pid,
        agentState: "starting",
        agentCwd: agent.cwd ?? null,
      }));
    },

    setAgentState(id, agentState) {
      if (!get().sessionActivity[id]) return;
      changeActivity(id, (record) => (record ? { ...record, agentState } : null));
    },

    setAgentSessionFile(id, locator) {
      if (!get().sessionActivity[id]) return;
      changeActivity(id, (record) => (record ? { ...record, agentSessionFile: locator } : null));
    },

    clearAgentInfo(id) {
      changeActivity(id, () => null);
    },

    addCommandEntry(id, record) {
      set((state) => ({
        commandHistory: { ...state.commandHistory, [id]: [...(state.commandHistory[id] ?? []), record].slice(-MAX_COMMAND_RECORDS) },
      }));
    },

    addPromptMarker(id, marker) {
      set((state) => ({ promptMarkers: { ...state.promptMarkers, [id]: [...(state.promptMarkers[id] ?? []), marker] } }));
    },

    setPendingCommand(id, text) {
      set((state) => ({ pendingCommands: { ...state.pendingCommands, [id]: text } }));
    },

    consumePendingCommand(id) {
      const text = get().pendingCommands[id];
      if (text === undefined) return null;
      set((state) => ({ pendingCommands: without(state.pendingCommands, [id]) }));
      return text;
    },

    setActiveTab(tabId) {
      const tab = get().tabs.find((candidate) => candidate.id === tabId);
      if (!tab) return;
      set({ activeTabId: tabId, activeSessionId: focusedSessionOf(tab) });
    },

    closeTab(tabId) {
      const tab = get().tabs.find((candidate) => candidate.id === tabId);
      if (!tab) return;
      const ids = leavesOf(tab.root).map((leaf) => leaf.sessionId);
      closeInBackground(ids);
      dropSessions(ids);
      dropTab(tabId);
    },

    reorderTabs(from, to) {
      set((state) => {
        if (from === to || from < 0 || to < 0 || from >= state.tabs.length || to >= state.tabs.length) return {};
        const tabs = [...state.tabs];
        const [moved] = tabs.splice(from, 1);
        tabs.splice(to, 0, moved!);
        return { tabs };
      });
    },

    async splitFocusedPane(direction, position = "after") {
      if (!isDesktopShell()) return;
      const tabId = get().activeTabId;
      if (!tabId) return;
      let session: TerminalSessionInfo;
      try {
        session = await createOnCore(shellSetting());
      } catch (failure) {
        console.error("Failed to split pane:", failure);
        toast.error(t("errors.split", { error: errorText(failure) }));
        return;
      }
      const tab = get().tabs.find((candidate) => candidate.id === tabId);
      if (!tab) {
        closeInBackground([session.id]);
        return;
      }
      const leaf = makeLeaf(session.id);
      const updated: TerminalTab = {
        ...tab,
        root: insertBeside(tab.root, tab.focusedPaneId, leaf, direction, position),
        focusedPaneId: leaf.id,
      };
      set((state) => ({
        sessions: [...state.sessions, session],
        tabs: state.tabs.map((candidate) => (candidate.id === tabId ? updated : candidate)),
        activeTabId: tabId,
        activeSessionId: session.id,
      }));
    },

    closeFocusedPane() {
      const { tabs, activeTabId } = get();
      const tab = tabs.find((candidate) => candidate.id === activeTabId);
      if (!tab) return;
      if (tab.root.type === "leaf") {
        get().closeTab(tab.id);
        return;
      }
      const leaf = findLeaf(tab.root, tab.focusedPaneId);
      if (!leaf) return;
      closeInBackground([leaf.sessionId]);
      dropSessions([leaf.sessionId]);
      removePane(tab.id, leaf.id);
    },

    setFocusedPane(tabId, paneId) {
      const tab = get().tabs.find((candidate) => candidate.id === tabId);
      const leaf = tab ? findLeaf(tab.root, paneId) : undefined;
      if (!tab || !leaf) return;
      set((state) => ({
        tabs: state.tabs.map((candidate) => (candidate.id === tabId ? { ...candidate, focusedPaneId: paneId } : candidate)),
        activeSessionId: leaf.sessionId,
      }));
    },

    moveFocus(direction) {
      const tab = get().tabs.find((candidate) => candidate.id === get().activeTabId);
      if (!tab) return;
      const target = neighbourPane(tab.root, tab.focusedPaneId, direction);
      if (target) get().setFocusedPane(tab.id, target);
    },

    updatePaneRatios(tabId, splitId, ratios) {
      set((state) => ({
        tabs: state.tabs.map((tab) => (tab.id === tabId ? { ...tab, root: replaceRatios(tab.root, splitId, ratios) } : tab)),
      }));
    },

    swapPaneSessions(paneA, paneB) {
      const tab = get().tabs.find((candidate) => candidate.id === get().activeTabId);
      if (!tab) return;
      const updated = { ...tab, root: swapSessions(tab.root, paneA, paneB) };
      set((state) => ({
        tabs: state.tabs.map((candidate) => (candidate.id === tab.id ? updated : candidate)),
        activeSessionId: focusedSessionOf(updated),
      }));
    },

    async createLayoutPreset(config) {
      if (!isDesktopShell()) return;
      const shell = shellSetting();
      const cwd = config.cwd || undefined;
      const created = await Promise.allSettled(config.panes.map(() => createOnCore(shell, cwd)));
      const made = created.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
      const failed = created.find((result): result is PromiseRejectedResult => result.status === "rejected");
      if (failed) {
        // The sessions already made would count toward the limit while no pane shows them.
        closeInBackground(made.map((session) => session.id));
        console.error("Failed to create layout:", failed.reason);
        toast.error(t("errors.layout", { error: errorText(failed.reason) }));
        return;
      }
      const leaves = made.map((session) => makeLeaf(session.id));
      const pending: Record<string, string> = {};
      config.panes.forEach((pane, index) => {
        const text = roleToCommand(pane);
        if (text) pending[made[index]!.id] = text;
      });
      const tab: TerminalTab = { id: newPaneId(), root: presetTree(config.preset, leaves), focusedPaneId: leaves[0]!.id };
      set((state) => ({
        sessions: [...state.sessions, ...made],
        pendingCommands: { ...state.pendingCommands, ...pending },
        tabs: [...state.tabs, tab],
        activeTabId: tab.id,
        activeSessionId: made[0]!.id,
      }));
    },

    async createChannelLayout(config) {
      if (!isDesktopShell()) return;
      const shell = shellSetting();
      const cwd = config.cwd || undefined;
      const workers = Math.min(3, Math.max(1, Math.trunc(config.workerCount)));
      const created = await Promise.allSettled(Array.from({ length: 1 + workers }, () => createOnCore(shell, cwd)));
      const made = created.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
      const failed = created.find((result): result is PromiseRejectedResult => result.status === "rejected");
      if (failed) {
        // Sessions no pane shows would count toward the limit.
        closeInBackground(made.map((session) => session.id));
        console.error("Failed to create channel layout:", failed.reason);
        toast.error(t("errors.channelLayout", { error: errorText(failed.reason) }));
        return;
      }
      const lines = channelLayoutLines({ ...config, workerCount: workers }, randomChannelId());
      const [supervisor, ...workerLeaves] = made.map((session) => makeLeaf(session.id)) as [PaneLeaf, ...PaneLeaf[]];
      const column = makeSplit("vertical", workerLeaves);
      const root =
        workers === 1
          ? makeSplit("horizontal", [supervisor, workerLeaves[0]!], [0.6, 0.4])
          : makeSplit("horizontal", [supervisor, column], workers === 2 ? [0.5, 0.5] : [0.4, 0.6]);
      const tab: TerminalTab = { id: newPaneId(), root, focusedPaneId: supervisor.id, label: t("channelSetup.tabLabel") };
      const pending: Record<string, string> = {};
      const activity: Record<string, SessionActivity> = {};
      made.forEach((session, index) => {
        pending[session.id] = lines[index]!.line;
        activity[session.id] = { ...emptyActivity(), channelName: lines[index]!.channelName };
      });
      set((state) => ({
        sessions: [...state.sessions, ...made],
        pendingCommands: { ...state.pendingCommands, ...pending },
        sessionActivity: { ...state.sessionActivity, ...activity },
        tabs: [...state.tabs, tab],
        activeTabId: tab.id,
        activeSessionId: made[0]!.id,
      }));
    },
  };
});

/** The session of the active tab's focused pane; without an active tab, the store's active session. */
export function currentSessionId(state: Pick<TerminalState, "tabs" | "activeTabId" | "activeSessionId">): string | null {
  const tab = state.tabs.find((candidate) => candidate.id === state.activeTabId);
  if (!tab) return state.activeSessionId;
  return findLeaf(tab.root, tab.focusedPaneId)?.sessionId ?? null;
}

export function useActiveSessionId(): string | null {
  return useTerminalStore(currentSessionId);
}
