import { act, render, screen, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import i18n from "../../lib/i18n";
import AgentDashboard, { LIVE_COST_MS } from "./AgentDashboard";
import { chartModelLabel, costShares, formatCost, formatTokens, recentActivity } from "./dashboardModel";

describe("dashboard figures", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [15_450, "15.4K"],
    [2_500_000, "2.5M"],
    [3_000_000_000, "3.0B"],
  ])("%i tokens read %s", (count, text) => {
    expect(formatTokens(count)).toBe(text);
  });

  it.each([
    [0, "<$0.01"],
    [0.009, "<$0.01"],
    [0.01, "$0.01"],
    [12.345, "$12.35"],
  ])("$%f reads %s", (usd, text) => {
    expect(formatCost(usd)).toBe(text);
  });

  it.each([
    [null, "unknown"],
    ["claude-sonnet-4-5-20250929", "sonnet-4-5"],
    ["claude-3-5-haiku-20241022-v2", "3-5-haiku-v2"],
    ["gpt-5-codex", "GPT 5-codex"],
    ["gemini-2.5-pro", "Gemini 2.5-pro"],
    ["o3-2025", "o3-2025"],
  ])("model %s is labelled %s", (model, label) => {
    expect(chartModelLabel(model)).toBe(label);
  });

  it("gives whole-percent shares, all 0 when nothing cost anything", () => {
    const usage = (estimatedCostUsd: number) => ({ model: "m", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, estimatedCostUsd });
    expect(costShares([usage(2), usage(1), usage(1)])).toEqual([50, 25, 25]);
    expect(costShares([usage(0), usage(0)])).toEqual([0, 0]);
  });

  it("keeps the last 14 activity entries by month and day", () => {
    const days = Array.from({ length: 20 }, (_, index) => ({ date: `2026-01-${String(index + 1).padStart(2, "0")}`, tokens: index }));
    const recent = recentActivity(days);
    expect(recent).toHaveLength(14);
    expect(recent[0]).toEqual({ day: "01-07", tokens: 6 });
  });
});

describe("the dashboard", () => {
  let host: FakeHost;
  const summary = (model: string, cost: number) => ({
    totalSessions: 3,
    totalMessages: 40,
    totalInputTokens: 1500,
    totalOutputTokens: 500,
    estimatedTotalCostUsd: cost,
    dailyActivity: [{ date: "2026-12-15", tokens: 2000 }],
    modelUsage: [
      { model, inputTokens: 1000, outputTokens: 400, cacheReadTokens: 50, estimatedCostUsd: cost },
      { model: "gpt-5", inputTokens: 500, outputTokens: 100, cacheReadTokens: 0, estimatedCostUsd: 0 },
    ],
  });

  beforeEach(async () => {
    await i18n.changeLanguage("en");
    host = installFakeHost();
  });
  afterEach(() => {
    vi.useRealTimers();
    host.uninstall();
  });

  it("draws one bar group per model with its label and the cost shares", { timeout: 30_000 }, async () => {
    host.answer("get_agent_usage_summary", summary("claude-opus-4-1-20250805", 3));
    render(<AgentDashboard agentType={null} workingDirectory={null} />);
    expect(await screen.findByText("Overview")).toBeTruthy();
    expect(host.posted.find((message) => message.cmd === "get_agent_usage_summary")?.args).toEqual({ sinceDays: 30 });
    const costs = screen.getAllByTestId("model-cost").map((row) => row.textContent);
    expect(costs).toEqual(["opus-4-1$3.00 (100%)", "GPT 5<$0.01 (0%)"]);
    expect(document.querySelectorAll(".recharts-bar-rectangle").length).toBeGreaterThanOrEqual(2);
    const ticks = (axis: string) => [...document.querySelectorAll(`svg text[orientation="${axis}"]`)].map((tick) => tick.textContent);
    expect(ticks("bottom").slice(0, 2)).toEqual(["opus-4-1", "GPT 5"]);
    expect(ticks("bottom")).toContain("12-15");
    expect(ticks("left").some((tick) => /K$/.test(tick ?? ""))).toBe(true);
    expect(screen.getByText("Total Tokens").nextSibling?.textContent).toBe("2.0K");
  });

  it("shows only the answer to the newest request when an older one arrives late", { timeout: 30_000 }, async () => {
    const pending: Record<string, (value: unknown) => void> = {};
    host.respond("get_agent_usage_summary", (args) => new Promise((resolve) => (pending[String(args.sinceDays)] = (value) => resolve({ ok: true, value }))) as never);
    render(<AgentDashboard agentType={null} workingDirectory={null} />);
    await act(async () => pending["30"]!(summary("claude-a", 1)));
    fireEvent.click(await screen.findByRole("button", { name: "7D" }));
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    await act(async () => pending["undefined"]!(summary("claude-all", 9)));
    await act(async () => pending["7"]!(summary("claude-seven", 2)));
    expect(screen.getAllByTestId("model-cost")[0]!.textContent).toContain("all");
    expect(screen.queryByText(/seven/)).toBeNull();
  });

  it("asks for live figures every ten seconds only while the pane has an agent", { timeout: 30_000 }, async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    host.answer("get_agent_usage_summary", null);
    host.answer("get_live_agent_cost", { estimatedCostUsd: 0.5, messageCount: 7, totalInputTokens: 1200, totalOutputTokens: 30 });
    const { rerender } = render(<AgentDashboard agentType="claude" workingDirectory="/p" />);
    expect(await screen.findByText("Live Session")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(LIVE_COST_MS));
    const liveCalls = () => host.posted.filter((message) => message.cmd === "get_live_agent_cost");
    expect(liveCalls()).toHaveLength(2);
    expect(liveCalls()[0]!.args).toEqual({ agentType: "claude", workingDirectory: "/p", sessionFile: null });
    rerender(<AgentDashboard agentType={null} workingDirectory="/p" />);
    await act(async () => vi.advanceTimersByTime(3 * LIVE_COST_MS));
    expect(liveCalls()).toHaveLength(2);
    expect(screen.getByText("$0.50")).toBeTruthy();
  });
});
