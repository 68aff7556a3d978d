// The channel side panel: the live agents of the agent channel with their latest task and
// heartbeat, polled every 3 s while mounted; a row jumps to the agent's pane.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { channelApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { leavesOf } from "../terminal/paneTree";
import { useTerminalStore, type AgentState } from "../terminal/terminalStore";
import "./agents.css";

export const CHANNEL_POLL_MS = 3000;

export interface ChannelAgent {
  name: string;
  role: string;
  roleDescription?: string | null;
  currentTask?: string | null;
  currentTaskFrom?: string | null;
  pid?: number | null;
  cwd?: string | null;
  lastHeartbeat?: string | null;
}

interface ChannelStats {
  pending: number;
  delivered: number;
  totalAgents: number;
}

/** Whole seconds since the heartbeat; 999 for an unreadable time. */
export function heartbeatAge(lastHeartbeat: string | null | undefined, now: number = Date.now()): number {
  const at = lastHeartbeat ? Date.parse(lastHeartbeat) : Number.NaN;
  if (Number.isNaN(at)) return 999;
  return Math.max(0, Math.floor((now - at) / 1000));
}

export function heartbeatColour(seconds: number): "green" | "amber" | "red" {
  if (seconds < 15) return "green";
  if (seconds < 30) return "amber";
  return "red";
}

/** The task line: "from: task", cut to 80 characters and "…". */
export function taskLine(agent: ChannelAgent): string | null {
  if (!agent.currentTask) return null;
  const text = agent.currentTaskFrom ? `${agent.currentTaskFrom}: ${agent.currentTask}` : agent.currentTask;
  return text.length > 80 ? `${text.slice(0, 80)}…` : text;
}

/** The last two components of a directory, the home folder written as "~". */
export function shortDirectory(cwd: string | null | undefined): string {
  if (!cwd) return "";
  const home = cwd.replace(/^\/(?:Users|home)\/[^/]+(?=\/|$)/, "~");
  const parts = home.split("/").filter(Boolean);
  return parts.length <= 2 ? home : parts.slice(-2).join("/");
}

const STATE_LABELS: Record<AgentState, string> = {
  starting: "channelPanel.starting",
  running: "channelPanel.working",
  idle: "channelPanel.idle",
  completed: "channelPanel.done",
};

/** Activates the tab of the agent's pane and focuses it; nothing when no pane shows the agent. */
export function focusChannelAgent(agent: ChannelAgent): void {
  const state = useTerminalStore.getState();
  const entries = Object.entries(state.sessionActivity);
  const sessionId =
    entries.find(([, activity]) => activity.channelName === agent.name)?.[0] ??
    (agent.pid ? entries.find(([, activity]) => activity.agentPid === agent.pid)?.[0] : undefined);
  if (!sessionId) return;
  for (const tab of state.tabs) {
    const leaf = leavesOf(tab.root).find((candidate) => candidate.sessionId === sessionId);
    if (!leaf) continue;
    state.setActiveTab(tab.id);
    state.setFocusedPane(tab.id, leaf.id);
    return;
  }
}

export function ChannelPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("terminal");
  const [agents, setAgents] = useState<ChannelAgent[]>([]);
  const [stats, setStats] = useState<ChannelStats>({ pending: 0, delivered: 0, totalAgents: 0 });
  const [now, setNow] = useState(() => Date.now());
  const activity = useTerminalStore((state) => state.sessionActivity);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    const poll = async () => {
      try {
        const [list, counts] = await Promise.all([channelApi.getAgents(), channelApi.getStats()]);
        if (!live) return;
        setAgents(Array.isArray(list) ? (list as unknown as ChannelAgent[]) : []);
        setStats(counts as unknown as ChannelStats);
        setNow(Date.now());
      } catch {
        // The last lists stay.
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), CHANNEL_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const paneState = (agent: ChannelAgent): string | null => {
    const record = Object.values(activity).find((entry) => entry.channelName === agent.name);
    return record?.agentState ? t(STATE_LABELS[record.agentState]) : null;
  };

  const row = (agent: ChannelAgent) => {
    const age = heartbeatAge(agent.lastHeartbeat, now);
    const task = taskLine(agent);
    const state = paneState(agent);
    return (
      <li key={agent.name}>
        <button type="button" className="channel-agent" title={t("channelPanel.clickToFocus")} onClick={() => focusChannelAgent(agent)} data-testid="channel-agent">
          <span className="channel-agent__top">
            <span className={`heartbeat heartbeat--${heartbeatColour(age)}`} title={t("channelPanel.lastHeartbeat", { seconds: age })} />
            <span className={`channel-agent__badge channel-agent__badge--${agent.role}`}>{agent.role === "supervisor" ? "S" : "W"}</span>
            <span className="channel-agent__name">{agent.name}</span>
            {state && <span className="channel-agent__state">{state}</span>}
          </span>
          {agent.roleDescription && (
            <span className="channel-agent__role" title={agent.roleDescription}>
              {agent.roleDescription}
            </span>
          )}
          {task ? (
            <span className="channel-agent__task" title={agent.currentTaskFrom ? `${agent.currentTaskFrom}: ${agent.currentTask}` : (agent.currentTask ?? "")}>
              {task}
            </span>
          ) : (
            <span className="channel-agent__task">{shortDirectory(agent.cwd)}</span>
          )}
        </button>
      </li>
    );
  };

  const supervisors = agents.filter((agent) => agent.role === "supervisor");
  const workers = agents.filter((agent) => agent.role === "worker");

  return (
    <div className="side-panel channel-panel" data-testid="channel-panel">
      <header className="side-panel__header">
        <h2>{t("channelPanel.title")}</h2>
        <button type="button" className="icon-button" aria-label={t("launcher.close")} title={t("launcher.close")} onClick={onClose}>
          <X size={14} aria-hidden />
        </button>
      </header>
      <p className="channel-panel__stats" data-testid="channel-stats">
        <span>{t("channelPanel.agents", { count: stats.totalAgents })}</span>
        <span>{t("channelPanel.sent", { count: stats.delivered })}</span>
        {stats.pending > 0 && <span className="channel-panel__pending">{t("channelPanel.pending", { count: stats.pending })}</span>}
      </p>
      {supervisors.length + workers.length === 0 ? (
        <div className="channel-panel__empty">
          <p>{t("channelPanel.empty")}</p>
          <p className="launcher__hint">{t("channelPanel.emptyHint")}</p>
        </div>
      ) : (
        <>
          {supervisors.length > 0 && (
            <section>
              <h3 className="channel-panel__section">{t("channelPanel.supervisors")}</h3>
              <ul className="channel-panel__list">{supervisors.map(row)}</ul>
            </section>
          )}
          {workers.length > 0 && (
            <section>
              <h3 className="channel-panel__section">{t("channelPanel.workers")}</h3>
              <ul className="channel-panel__list">{workers.map(row)}</ul>
            </section>
          )}
        </>
      )}
    </div>
  );
}
