import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import i18n from "../../lib/i18n";
import { useToastStore } from "../../app/toastStore";
import { useSettingsStore } from "../settings/settingsStore";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { AgentStatusBar, codexContext, copilotRequests, usageColour, type AgentStatusBarProps } from "./AgentStatusBar";
import { clearResetNotices, resetMessage, scheduleResetNotices } from "./usageResets";

let host: FakeHost;
let rowWidth = 800;

// The row measures itself; jsdom has no layout, so the observer reports the width a test sets.
class FixedWidthObserver {
  constructor(private readonly callback: ResizeObserverCallback) {}
  observe() {
    this.callback([{ contentRect: { width: rowWidth } } as ResizeObserverEntry], this as unknown as ResizeObserver);
  }
  disconnect() {}
  unobserve() {}
}

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  rowWidth = 800;
  vi.stubGlobal("ResizeObserver", FixedWidthObserver);
  useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS }, loaded: true });
  useToastStore.setState({ toasts: [] });
  host.answer("check_claude_bridge_status", { installed: true });
  host.answer("get_claude_usage", null);
  host.answer("read_claude_context", null);
});
afterEach(() => {
  clearResetNotices();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  host.uninstall();
});

const props = (over: Partial<AgentStatusBarProps> = {}): AgentStatusBarProps => ({
  sessionId: "s1",
  agentType: "claude-code",
  agentState: "running",
  workingDirectory: "/p",
  shellPid: 42,
  sessionFile: null,
  ...over,
});

async function mount(over: Partial<AgentStatusBarProps> = {}) {
  return act(async () =>
    render(
      <MemoryRouter>
        <AgentStatusBar {...props(over)} />
      </MemoryRouter>,
    ),
  );
}

const cost = { modelName: "claude-sonnet-4-5-20250929", totalInputTokens: 12_000, totalOutputTokens: 345, estimatedCostUsd: 1.234, startedAt: Date.now() - 65_000 };

describe("the agent status bar", () => {
  it("shows model, tokens and cost from the tracker on a wide row", async () => {
    host.answer("get_live_agent_cost", cost);
    await mount();
    const bar = screen.getByTestId("agent-bar-s1");
    expect(bar.textContent).toContain("Claude Code");
    expect(bar.textContent).toContain("sonnet-4-5");
    expect(bar.textContent).toContain("12.3K tok");
    expect(bar.textContent).toContain("$1.23");
    expect(bar.textContent).toMatch(/1m \ds/);
    expect(host.posted.find((message) => message.cmd === "get_live_agent_cost")!.args).toEqual({ agentType: "claude-code", workingDirectory: "/p", sessionFile: null });
  });

  it.each([
    [290, { name: false, elapsed: false, model: false, cost: true }],
    [320, { name: false, elapsed: true, model: false, cost: true }],
    [400, { name: true, elapsed: true, model: false, cost: true }],
    [700, { name: true, elapsed: true, model: true, cost: true }],
  ])("at %d pixels shows %j", async (width, expected) => {
    rowWidth = width;
    host.answer("get_live_agent_cost", cost);
    await mount();
    const text = screen.getByTestId("agent-bar-s1").querySelector(".agent-bar__left")!.textContent!;
    expect(text.includes("Claude Code")).toBe(expected.name);
    expect(/\dm \ds/.test(text)).toBe(expected.elapsed);
    expect(text.includes("sonnet")).toBe(expected.model);
    expect(text.includes("$1.23")).toBe(expected.cost);
  });

  it("says Starting... until a cost arrives, and shows no cost of zero", async () => {
    host.answer("get_live_agent_cost", null);
    await mount({ agentState: "starting" });
    expect(screen.getByTestId("agent-bar-s1").textContent).toBe("🤖Claude CodeStarting...");
  });

  it("offers the context setup while the bridge is not installed and no context has arrived", async () => {
    host.answer("check_claude_bridge_status", { installed: false });
    host.answer("get_live_agent_cost", { ...cost, estimatedCostUsd: 0 });
    await mount();
    const setup = screen.getByText("ctx: Setup");
    expect(setup.getAttribute("title")).toBe("Install in Settings → Terminal → Claude Code Context Monitor");
    expect(screen.getByTestId("agent-bar-s1").textContent).not.toContain("$");
    expect(screen.queryByTestId("usage-ctx")).toBeNull();
  });

  it("takes the plan windows from the status line without asking for usage", async () => {
    const resetsAt = new Date(Date.now() + 3 * 3600_000).toISOString();
    host.answer("get_live_agent_cost", cost);
    host.answer("read_claude_context", { contextPct: 41.6, rateLimits: { fiveHour: { utilization: 85, resetsAt }, sevenDay: null } });
    await mount();
    expect(screen.getByTestId("usage-ctx").textContent).toBe("ctx42%");
    expect(screen.getByTestId("usage-5h").textContent).toBe("5h85%");
    expect(screen.getByTestId("usage-5h").getAttribute("title")).toMatch(/^Resets in (2h 59m|3h)$/);
    expect(screen.getByTestId("usage-7d").textContent).toBe("7d0%");
    expect(host.commands()).not.toContain("get_claude_usage");
  });

  it("hides 5 s after the agent completes, drawn faded until then", async () => {
    vi.useFakeTimers();
    host.answer("get_live_agent_cost", cost);
    const view = await mount();
    view.rerender(
      <MemoryRouter>
        <AgentStatusBar {...props({ agentState: "completed" })} />
      </MemoryRouter>,
    );
    expect(screen.getByTestId("agent-bar-s1").className).toContain("agent-bar--completed");
    await act(async () => vi.advanceTimersByTime(5000));
    expect(screen.queryByTestId("agent-bar-s1")).toBeNull();
  });
});

describe("usage figures", () => {
  it.each([
    [10_000, 9_000, 0],
    [212_000, 50_000, 19],
    [212_000, 5_000, 0],
    [112_000, 500_000, 100],
  ])("Codex with a window of %d and %d used shows %d %%", (contextWindow, contextTokens, percent) => {
    expect(codexContext({ contextWindow, contextTokens }).percent).toBe(percent);
  });

  it("writes the Codex context tooltip with both figures", () => {
    expect(codexContext({ contextWindow: 212_000, contextTokens: 50_000 }).tooltip).toBe("Context window: 50.0K/212.0K tokens (12K baseline excluded)");
  });

  it.each([
    [42.5, "42.5/50", "neutral", 14.166],
    [50, "50/50", "neutral", 16.666],
    [120, "120/300", "amber", 40],
    [320, "320/300", "red", 100],
  ])("Copilot at %d requests shows %s in %s", (requests, text, colour, fill) => {
    const shown = copilotRequests(requests);
    expect(shown.text).toBe(text);
    expect(shown.colour).toBe(colour);
    expect(shown.fill).toBeCloseTo(fill, 2);
  });

  it.each([
    [30, "green"],
    [50, "green"],
    [51, "amber"],
    [80, "amber"],
    [81, "red"],
  ])("a usage of %d %% is %s", (percent, colour) => expect(usageColour(percent)).toBe(colour));
});

describe("reset notices", () => {
  const now = Date.UTC(2026, 5, 1, 12);
  const at = (minutes: number) => new Date(now + minutes * 60_000).toISOString();

  it("announces a reset once however many bars report it, and skips low, far and past windows", async () => {
    vi.useFakeTimers({ now });
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, agentIdleNotification: true, agentSystemNotification: false, agentSoundAlert: false } });
    for (let bar = 0; bar < 3; bar += 1) scheduleResetNotices({ fiveHour: { utilization: 85, resetsAt: at(30) }, sevenDay: { utilization: 79, resetsAt: at(20) } }, now);
    scheduleResetNotices({ fiveHour: { utilization: 95, resetsAt: at(361) }, sevenDay: { utilization: 100, resetsAt: at(-1) } }, now);
    await act(async () => vi.advanceTimersByTime(400 * 60_000));
    expect(useToastStore.getState().toasts.map((toast) => [toast.message, toast.duration])).toEqual([[resetMessage("5h"), 10_000]]);
    expect(resetMessage("7d")).toBe("Claude Code 7-day limit has reset — you're back to full capacity");
  });

  it("stays quiet when reset notices are off", async () => {
    vi.useFakeTimers({ now });
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, usageResetNotification: false, agentIdleNotification: true } });
    scheduleResetNotices({ fiveHour: { utilization: 90, resetsAt: at(10) }, sevenDay: null }, now);
    await act(async () => vi.advanceTimersByTime(11 * 60_000));
    expect(useToastStore.getState().toasts).toEqual([]);
  });
});
