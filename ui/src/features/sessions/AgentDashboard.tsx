// The "Dashboard" tab of the sessions panel: live figures of the agent in the focused pane and
// usage over a chosen period across every agent the tracker reads. Loaded on first open, with
// its charts, so the main chunk carries none of them.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Loader2, RefreshCw } from "lucide-react";
import { Area, AreaChart, Bar, BarChart, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { agentTrackerApi } from "../../lib/api";
import {
  COST_COLOURS,
  PERIODS,
  chartModelLabel,
  costShares,
  formatCost,
  formatTokens,
  recentActivity,
  toLiveCost,
  toStats,
  type AgentStats,
  type LiveCost,
  type Period,
} from "./dashboardModel";
import "./sessions.css";

export const LIVE_COST_MS = 10_000;
const tokenTick = (value: number) => formatTokens(value);
const tokenTip = (value: unknown) => formatTokens(Number(value));
const tooltipStyle = { background: "var(--color-surface)", border: "1px solid var(--color-border)", borderRadius: 6, fontSize: 12 };

export default function AgentDashboard({ agentType, workingDirectory }: { agentType: string | null; workingDirectory: string | null }) {
  const { t } = useTranslation("terminal");
  const [summary, setSummary] = useState<AgentStats | null>(null);
  const [live, setLive] = useState<LiveCost | null>(null);
  const [firstLoad, setFirstLoad] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [period, setPeriod] = useState<Period>(30);
  const latest = useRef(0);

  const load = (days: Period) => {
    const request = ++latest.current;
    setRefreshing(true);
    agentTrackerApi
      .getUsageSummary(days ?? undefined)
      .then((answer) => {
        // Only the newest request's answer is shown: a late one for another period is dropped.
        if (request !== latest.current) return;
        const stats = toStats(answer);
        if (stats) setSummary(stats);
      })
      .catch((failure: unknown) => console.warn("[dashboard] usage summary failed:", failure))
      .finally(() => {
        if (request !== latest.current) return;
        setFirstLoad(false);
        setRefreshing(false);
      });
  };

  useEffect(() => {
    load(period);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [period]);

  useEffect(() => {
    if (!agentType || !workingDirectory) return;
    let stopped = false;
    const ask = () =>
      agentTrackerApi
        .getLiveAgentCost(agentType, workingDirectory, null)
        .then((answer) => {
          const figures = toLiveCost(answer);
          if (!stopped && figures) setLive(figures);
        })
        .catch(() => {});
    void ask();
    const timer = setInterval(() => void ask(), LIVE_COST_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [agentType, workingDirectory]);

  if (firstLoad) {
    return (
      <div className="dashboard dashboard--loading" role="status">
        <Loader2 size={20} className="sessions-spin" aria-hidden />
      </div>
    );
  }

  const models = summary?.modelUsage ?? [];
  const shares = costShares(models);
  const bars = models.map((model) => ({
    name: chartModelLabel(model.model),
    input: model.inputTokens,
    output: model.outputTokens,
    cache: model.cacheReadTokens,
  }));
  const activity = recentActivity(summary?.dailyActivity ?? []);

  return (
    <div className="dashboard">
      {live && (
        <section className="dashboard__section" aria-label={t("agentDashboard.liveSession")}>
          <h3>{t("agentDashboard.liveSession")}</h3>
          <dl className="dashboard__grid">
            <Figure label={t("agentDashboard.cost")} value={formatCost(live.estimatedCostUsd)} />
            <Figure label={t("agentDashboard.messages")} value={String(live.messageCount)} />
            <Figure label={t("agentDashboard.input")} value={formatTokens(live.totalInputTokens)} />
            <Figure label={t("agentDashboard.output")} value={formatTokens(live.totalOutputTokens)} />
          </dl>
        </section>
      )}
      <div className="dashboard__periods" role="group">
        {PERIODS.map((choice) => (
          <button
            key={choice.label}
            type="button"
            className={`dashboard__period${period === choice.days ? " dashboard__period--on" : ""}`}
            aria-pressed={period === choice.days}
            onClick={() => setPeriod(choice.days)}
          >
            {choice.days === null ? t("agentDashboard.all") : choice.label}
          </button>
        ))}
        <span className="dashboard__spacer" />
        <button type="button" className="icon-button" disabled={refreshing} title={t("agentDashboard.refresh")} aria-label={t("agentDashboard.refresh")} onClick={() => load(period)}>
          <RefreshCw size={16} className={refreshing ? "sessions-spin" : undefined} aria-hidden />
        </button>
      </div>
      {refreshing ? (
        <div className="dashboard__refreshing" role="status">
          <Loader2 size={16} className="sessions-spin" aria-hidden />
        </div>
      ) : summary ? (
        <>
          <section className="dashboard__section" aria-label={t("agentDashboard.overview")}>
            <h3>{t("agentDashboard.overview")}</h3>
            <dl className="dashboard__grid">
              <Figure label={t("agentDashboard.totalCost")} value={formatCost(summary.estimatedTotalCostUsd)} />
              <Figure label={t("agentDashboard.sessions")} value={String(summary.totalSessions)} />
              <Figure label={t("agentDashboard.messages")} value={String(summary.totalMessages)} />
              <Figure label={t("agentDashboard.totalTokens")} value={formatTokens(summary.totalInputTokens + summary.totalOutputTokens)} />
            </dl>
          </section>
          <section className="dashboard__section" aria-label={t("agentDashboard.tokenUsageByModel")}>
            <h3>{t("agentDashboard.tokenUsageByModel")}</h3>
            {bars.length === 0 ? (
              <p className="dashboard__empty">{t("agentDashboard.noModelData")}</p>
            ) : (
              <ResponsiveContainer width="100%" height={180} initialDimension={{ width: 320, height: 180 }}>
                <BarChart data={bars} margin={{ top: 4, right: 4, bottom: 0, left: 0 }}>
                  <XAxis dataKey="name" tick={{ fontSize: 11, fill: "var(--color-text-muted)" }} />
                  <YAxis width={45} tickFormatter={tokenTick} tick={{ fontSize: 11, fill: "var(--color-text-muted)" }} />
                  <Tooltip formatter={tokenTip} contentStyle={tooltipStyle} cursor={{ fill: "var(--color-border)", opacity: 0.3 }} />
                  <Legend wrapperStyle={{ fontSize: 11 }} />
                  <Bar dataKey="input" name={t("agentDashboard.input")} stackId="tokens" fill="#3b82f6" isAnimationActive={false} />
                  <Bar dataKey="output" name={t("agentDashboard.output")} stackId="tokens" fill="#22c55e" isAnimationActive={false} />
                  <Bar dataKey="cache" name={t("agentDashboard.cache")} stackId="tokens" fill="#6366f1" radius={[2, 2, 0, 0]} isAnimationActive={false} />
                </BarChart>
              </ResponsiveContainer>
            )}
          </section>
          <section className="dashboard__section" aria-label={t("agentDashboard.activity14Days")}>
            <h3>{t("agentDashboard.activity14Days")}</h3>
            {activity.length === 0 ? (
              <p className="dashboard__empty">{t("agentDashboard.noActivityData")}</p>
            ) : (
              <ResponsiveContainer width="100%" height={160} initialDimension={{ width: 320, height: 160 }}>
                <AreaChart data={activity} margin={{ top: 4, right: 4, bottom: 0, left: 0 }}>
                  <defs>
                    <linearGradient id="dashboard-activity-fill" x1="0" y1="0" x2="0" y2="1">
                      <stop offset="0%" stopColor="#f59e0b" stopOpacity={0.3} />
                      <stop offset="100%" stopColor="#f59e0b" stopOpacity={0} />
                    </linearGradient>
                  </defs>
                  <XAxis dataKey="day" tick={{ fontSize: 11, fill: "var(--color-text-muted)" }} />
                  <YAxis width={45} tickFormatter={tokenTick} tick={{ fontSize: 11, fill: "var(--color-text-muted)" }} />
                  <Tooltip formatter={tokenTip} contentStyle={tooltipStyle} />
                  <Legend wrapperStyle={{ fontSize: 11 }} />
                  <Area type="monotone" dataKey="tokens" name={t("agentDashboard.tokens")} stroke="#f59e0b" fill="url(#dashboard-activity-fill)" isAnimationActive={false} />
                </AreaChart>
              </ResponsiveContainer>
            )}
          </section>
          <section className="dashboard__section" aria-label={t("agentDashboard.costByModel")}>
            <h3>{t("agentDashboard.costByModel")}</h3>
            {models.length === 0 ? (
              <p className="dashboard__empty">{t("agentDashboard.noCostData")}</p>
            ) : (
              <ul className="dashboard__costs">
                {models.map((model, index) => (
                  <li key={`${model.model ?? ""}-${index}`} data-testid="model-cost">
                    <div className="dashboard__cost-line">
                      <span>{chartModelLabel(model.model)}</span>
                      <span>
                        {formatCost(model.estimatedCostUsd)} ({shares[index]}%)
                      </span>
                    </div>
                    <div className="dashboard__cost-track">
                      <div className="dashboard__cost-bar" style={{ width: `${shares[index]}%`, background: COST_COLOURS[index % COST_COLOURS.length] }} />
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </>
      ) : null}
      {!refreshing && !summary && !live && <p className="dashboard__empty">{t("agentDashboard.noData")}</p>}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="dashboard__figure">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}
