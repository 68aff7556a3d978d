// The 28-pixel row above a terminal running a coding agent: which agent, for how long, with which
// model, its tokens and estimated cost, and how much of the plan's windows it has used.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { agentTrackerApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { useSettingsStore } from "../settings/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { agentDisplayName, agentEmoji } from "./agentDefinitions";
import { formatCost, formatElapsed, formatResetIn, formatTokens, shortModelLabel } from "./formatters";
import { scheduleResetNotices, type PlanUsage, type UsageWindow } from "./usageResets";
import "./agents.css";

export const COST_REFRESH_MS = 10_000;
export const USAGE_REFRESH_MS = 60_000;
export const HIDE_AFTER_COMPLETION_MS = 5_000;
export const CODEX_BASELINE_TOKENS = 12_000;
export const COPILOT_PRO_REQUESTS = 300;
export const COPILOT_FREE_REQUESTS = 50;

export interface LiveAgentCost {
  modelName?: string | null;
  totalInputTokens?: number;
  totalOutputTokens?: number;
  estimatedCostUsd?: number;
  startedAt?: number | null;
  contextTokens?: number | null;
  contextWindow?: number | null;
  rateLimitUsed?: number | null;
  rateLimitSecondaryUsed?: number | null;
  rateLimitResetsAt?: number | null;
  rateLimitSecondaryResetsAt?: number | null;
}

interface ClaudeContext {
  contextPct?: number | null;
  rateLimits?: { fiveHour?: UsageWindow | null; sevenDay?: UsageWindow | null } | null;
}

export interface AgentStatusBarProps {
  sessionId: string;
  agentType: string;
  agentState: "starting" | "running" | "idle" | "completed";
  workingDirectory: string;
  shellPid: number | null;
  sessionFile: string | null;
}

/** Fill colour of a usage percentage. */
export function usageColour(percent: number): "red" | "amber" | "green" {
  if (percent > 80) return "red";
  if (percent > 50) return "amber";
  return "green";
}

export function UsageBar({ label, percent, resetsAt, tooltip }: { label: string; percent: number; resetsAt?: Date | null; tooltip?: string }) {
  const clamped = Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
  const rounded = Math.round(Number.isFinite(percent) ? percent : 0);
  const title = tooltip ?? (resetsAt ? `Resets ${formatResetIn(resetsAt)}` : `${rounded}% used`);
  const colour = usageColour(percent);
  return (
    <span className="usage-bar" title={title} data-testid={`usage-${label}`}>
      <span className="usage-bar__label">{label}</span>
      <span className="usage-bar__track">
        <span className={`usage-bar__fill usage-bar__fill--${colour}`} style={{ width: `${clamped}%` }} />
      </span>
      <span className={`usage-bar__figure${percent > 80 ? " usage-bar__figure--red" : ""}`}>{rounded}%</span>
    </span>
  );
}

/** Codex CLI's context use, without the prompt baseline it always carries. */
export function codexContext(cost: LiveAgentCost): { percent: number; tooltip: string } {
  const tokens = cost.contextTokens;
  const window = cost.contextWindow;
  if (typeof tokens === "number" && typeof window === "number" && window > CODEX_BASELINE_TOKENS) {
    const percent = Math.min(100, Math.round((Math.max(0, tokens - CODEX_BASELINE_TOKENS) / (window - CODEX_BASELINE_TOKENS)) * 100));
    return { percent, tooltip: `Context window: ${formatTokens(tokens)}/${formatTokens(window)} tokens (12K baseline excluded)` };
  }
  return { percent: 0, tooltip: "Context window: unknown" };
}

/** Copilot premium requests: fill, colour and figure against the plan sizes. */
export function copilotRequests(requests: number): { fill: number; colour: "red" | "amber" | "neutral"; text: string } {
  const fill = Math.min(100, (requests / COPILOT_PRO_REQUESTS) * 100);
  const colour = requests > COPILOT_PRO_REQUESTS ? "red" : requests > COPILOT_FREE_REQUESTS ? "amber" : "neutral";
  const figure = Number.isInteger(requests) ? String(requests) : requests.toFixed(1);
  return { fill, colour, text: `${figure}/${requests > COPILOT_FREE_REQUESTS ? COPILOT_PRO_REQUESTS : COPILOT_FREE_REQUESTS}` };
}

/** Asks now and every refresh period until the returned stop; an answer after the stop is dropped, a failure ignored. */
function pollUsage<T>(ask: () => Promise<T>, take: (answer: T) => void): () => void {
  let live = true;
  const run = () =>
    ask()
      .then((answer) => {
        if (live) take(answer);
      })
      .catch(() => {});
  run();
  const timer = setInterval(run, USAGE_REFRESH_MS);
  return () => {
    live = false;
    clearInterval(timer);
  };
}

function secondsToDate(seconds: number | null | undefined): Date | null {
  return typeof seconds === "number" && seconds > 0 ? new Date(seconds * 1000) : null;
}

function windowDate(window: UsageWindow | null | undefined): Date | null {
  return window?.resetsAt ? new Date(window.resetsAt) : null;
}

export function AgentStatusBar({ sessionId, agentType, agentState, workingDirectory, shellPid, sessionFile }: AgentStatusBarProps) {
  const { t } = useTranslation("terminal");
  const navigate = useNavigate();
  const settings = useSettingsStore((state) => state.settings);
  const [cost, setCost] = useState<LiveAgentCost | null>(null);
  const [context, setContext] = useState<ClaudeContext | null>(null);
  const [usage, setUsage] = useState<PlanUsage | null>(null);
  const [copilot, setCopilot] = useState<number | null>(null);
  const [bridgeInstalled, setBridgeInstalled] = useState<boolean | null>(null);
  // Whether the first status-line read has answered: its windows spare the usage request.
  const [contextChecked, setContextChecked] = useState(false);
  const [mountedAt, setMountedAt] = useState(() => Date.now());
  const [shown, setShown] = useState(true);
  const [width, setWidth] = useState(600);
  const [now, setNow] = useState(() => Date.now());
  const rowRef = useRef<HTMLDivElement>(null);
  const completed = agentState === "completed";

  // A new session starts from nothing.
  useEffect(() => {
    setCost(null);
    setContext(null);
    setUsage(null);
    setCopilot(null);
    setMountedAt(Date.now());
  }, [sessionId]);

  useLayoutEffect(() => {
    const node = rowRef.current;
    if (!node || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const measured = entries[0]?.contentRect.width;
      if (measured) setWidth(measured);
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [shown]);

  // Cost (and, for Claude Code, context) now and every 10 s; once more on completion, then hide.
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    const refresh = () => {
      agentTrackerApi
        .getLiveAgentCost(agentType, workingDirectory, sessionFile)
        .then((answer) => {
          if (live && answer) setCost(answer as LiveAgentCost);
        })
        .catch(() => {});
      if (agentType === "claude-code" && shellPid) {
        agentTrackerApi
          .readClaudeContext(shellPid)
          .then((answer) => {
            if (live && answer) setContext(answer as ClaudeContext);
          })
          .catch(() => {})
          .finally(() => live && setContextChecked(true));
      } else {
        setContextChecked(true);
      }
    };
    refresh();
    if (completed) {
      const hide = setTimeout(() => setShown(false), HIDE_AFTER_COMPLETION_MS);
      return () => {
        live = false;
        clearTimeout(hide);
      };
    }
    setShown(true);
    const timer = setInterval(refresh, COST_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [agentType, workingDirectory, shellPid, sessionFile, completed]);

  // The elapsed time ticks until the agent completes.
  useEffect(() => {
    if (completed) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [completed]);

  // Claude plan usage: from the status line when it carries the windows, else asked every 60 s.
  const contextLimits = agentType === "claude-code" ? context?.rateLimits : null;
  useEffect(() => {
    if (agentType !== "claude-code" || !contextLimits) return;
    setUsage({ fiveHour: contextLimits.fiveHour ?? null, sevenDay: contextLimits.sevenDay ?? null });
  }, [agentType, contextLimits]);
  const limitsFromContext = Boolean(contextLimits);
  useEffect(() => {
    if (!isDesktopShell() || agentType !== "claude-code" || limitsFromContext || !contextChecked) return;
    return pollUsage(() => agentTrackerApi.getClaudeUsage(), (answer) => {
      if (!answer) return;
      const record = answer as { fiveHour?: UsageWindow | null; sevenDay?: UsageWindow | null };
      setUsage({ fiveHour: record.fiveHour ?? null, sevenDay: record.sevenDay ?? null });
    });
  }, [agentType, limitsFromContext, contextChecked]);

  useEffect(() => {
    if (usage) scheduleResetNotices(usage);
  }, [usage]);

  // Copilot premium requests, now and every 60 s.
  useEffect(() => {
    if (!isDesktopShell() || agentType !== "copilot-cli") return;
    return pollUsage(() => agentTrackerApi.getCopilotUsage(), (answer) => {
      const requests = (answer as { monthlyPremiumRequests?: unknown } | null)?.monthlyPremiumRequests;
      if (typeof requests === "number") setCopilot(requests);
    });
  }, [agentType]);

  // Whether the status-line bridge is installed, asked again when the context setting changes.
  const showContext = settings.meterShowContext;
  useEffect(() => {
    if (!isDesktopShell() || agentType !== "claude-code" || !showContext) return;
    let live = true;
    agentTrackerApi
      .checkBridgeStatus()
      .then((answer) => {
        if (live) setBridgeInstalled(Boolean((answer as { installed?: unknown }).installed));
      })
      .catch((error: unknown) => console.error("[agent] bridge status check failed:", error));
    return () => {
      live = false;
    };
  }, [agentType, showContext]);

  if (!shown) return <div className="terminal-view__status" />;

  const starting = agentState === "starting" && !cost;
  const left: ReactNode[] = [];
  if (!starting) {
    if (width > 300) left.push(<span key="elapsed" className="agent-bar__elapsed">{formatElapsed(cost?.startedAt || mountedAt, now)}</span>);
    if (width > 600) {
      if (cost?.modelName) left.push(<span key="model" className="agent-bar__model">{shortModelLabel(cost.modelName)}</span>);
      const tokens = (cost?.totalInputTokens ?? 0) + (cost?.totalOutputTokens ?? 0);
      if (tokens > 0) left.push(<span key="tokens">{formatTokens(tokens)} tok</span>);
    }
    const usd = cost?.estimatedCostUsd ?? 0;
    if (width > 280 && usd > 0) left.push(<span key="cost" className="agent-bar__cost">{formatCost(usd)}</span>);
  }

  let right: ReactNode = null;
  if (!starting && agentType === "claude-code" && (settings.meterShowContext || settings.meterShowFiveHour || settings.meterShowSevenDay)) {
    right = (
      <>
        {settings.meterShowContext &&
          (bridgeInstalled === false && !context ? (
            <button type="button" className="agent-bar__setup" title={t("statusBar.ctxSetupTooltip")} onClick={() => void navigate("/settings?category=terminal")}>
              {t("statusBar.ctxSetup")}
            </button>
          ) : (
            <UsageBar label="ctx" percent={context?.contextPct ?? 0} />
          ))}
        {settings.meterShowFiveHour && <UsageBar label="5h" percent={usage?.fiveHour?.utilization ?? 0} resetsAt={windowDate(usage?.fiveHour)} />}
        {settings.meterShowSevenDay && <UsageBar label="7d" percent={usage?.sevenDay?.utilization ?? 0} resetsAt={windowDate(usage?.sevenDay)} />}
      </>
    );
  } else if (!starting && agentType === "codex-cli" && cost) {
    const contextUse = codexContext(cost);
    right = (
      <>
        <UsageBar label="ctx" percent={contextUse.percent} tooltip={contextUse.tooltip} />
        <UsageBar label="5h" percent={cost.rateLimitUsed ?? 0} resetsAt={secondsToDate(cost.rateLimitResetsAt)} />
        <UsageBar label="7d" percent={cost.rateLimitSecondaryUsed ?? 0} resetsAt={secondsToDate(cost.rateLimitSecondaryResetsAt)} />
      </>
    );
  } else if (!starting && agentType === "copilot-cli" && copilot !== null && settings.meterShowCopilotRequests) {
    const requests = copilotRequests(copilot);
    const figure = requests.text.split("/")[0];
    right = (
      <span
        className="usage-bar"
        data-testid="usage-req"
        title={[
          `${figure} premium requests this month`,
          "Weighted by model (e.g. Opus=3x, Haiku=0.167x)",
          "Free: 50 / Pro: 300 / Pro+: unlimited",
          "Resets on the 1st of each month (UTC)",
        ].join("\n")}
      >
        <span className="usage-bar__label">req</span>
        <span className="usage-bar__track usage-bar__track--wide">
          <span className={`usage-bar__fill usage-bar__fill--${requests.colour === "neutral" ? "green" : requests.colour}`} style={{ width: `${requests.fill}%` }} />
        </span>
        <span className={`usage-bar__figure usage-bar__figure--${requests.colour}`}>{requests.text}</span>
      </span>
    );
  }

  return (
    <div
      ref={rowRef}
      className={`terminal-view__status agent-bar${completed ? " agent-bar--completed" : ""}`}
      data-testid={`agent-bar-${sessionId}`}
    >
      <div className="agent-bar__left">
        <span className="agent-bar__icon" aria-hidden>{agentEmoji(agentType)}</span>
        {width > 350 && <span className="agent-bar__name">{agentDisplayName(agentType)}</span>}
        {starting ? <span className="agent-bar__starting">Starting...</span> : left}
      </div>
      {right && <div className="agent-bar__right">{right}</div>}
    </div>
  );
}

/** The pane's status row: the agent's bar while the session has a detected agent, else empty. */
export function AgentStatusRow({ sessionId }: { sessionId: string }) {
  const activity = useTerminalStore((state) => state.sessionActivity[sessionId]);
  const session = useTerminalStore((state) => state.sessions.find((candidate) => candidate.id === sessionId));
  if (!activity?.agentType) return <div className="terminal-view__status" />;
  return (
    <AgentStatusBar
      sessionId={sessionId}
      agentType={activity.agentType}
      agentState={activity.agentState ?? "running"}
      workingDirectory={activity.agentCwd || session?.workingDirectory || ""}
      shellPid={session?.shellPid ?? null}
      sessionFile={activity.agentSessionFile}
    />
  );
}
