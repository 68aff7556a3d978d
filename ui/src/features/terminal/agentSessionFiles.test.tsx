import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { LIVE_MAP_MS } from "../sessions/sessionsModel";
import { useAgentSessionFiles } from "./agentSessionFiles";
import { useTerminalStore, type SessionActivity } from "./terminalStore";

const FILE = "/home/u/.claude/projects/-w/abc.jsonl";

function Workspace() {
  useAgentSessionFiles();
  return null;
}

function pane(fields: Partial<SessionActivity>): SessionActivity {
  return {
    state: "active",
    agentType: "claude-code",
    agentPid: 42,
    agentState: "running",
    agentCwd: "/w",
    agentSessionFile: null,
    channelName: null,
    ...fields,
  };
}

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("useAgentSessionFiles", () => {
  let host: FakeHost;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    host = installFakeHost(null);
  });
  afterEach(() => {
    vi.useRealTimers();
    useTerminalStore.setState({ sessionActivity: {} });
  });

  it("records the running agent's session file on its pane, with no side panel open", async () => {
    useTerminalStore.setState({ sessionActivity: { p1: pane({}) } });
    host.answer("get_live_agent_cost", { sessionFile: FILE, estimatedCostUsd: 0 });
    render(<Workspace />);
    await settle();
    expect(useTerminalStore.getState().sessionActivity.p1?.agentSessionFile).toBe(FILE);
    expect(host.posted.filter((m) => m.cmd === "get_live_agent_cost").map((m) => m.args)).toEqual([
      { agentType: "claude-code", workingDirectory: "/w", sessionFile: null },
    ]);
    // Found: no lookups after that.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * LIVE_MAP_MS);
    });
    expect(host.commands().filter((c) => c === "get_live_agent_cost")).toHaveLength(1);
  });

  it("asks again every interval until the tracker knows the file", async () => {
    useTerminalStore.setState({ sessionActivity: { p1: pane({}) } });
    host.answer("get_live_agent_cost", { sessionFile: null });
    render(<Workspace />);
    await settle();
    expect(useTerminalStore.getState().sessionActivity.p1?.agentSessionFile).toBeNull();
    host.answer("get_live_agent_cost", { sessionFile: FILE });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(LIVE_MAP_MS);
    });
    expect(useTerminalStore.getState().sessionActivity.p1?.agentSessionFile).toBe(FILE);
    expect(host.commands().filter((c) => c === "get_live_agent_cost")).toHaveLength(2);
  });

  it.each([
    ["a plain shell", { agentType: null, agentState: null, agentCwd: null }],
    ["a finished agent", { agentState: "completed" as const }],
    ["an agent whose file is known", { agentSessionFile: FILE }],
    ["an agent without a known folder", { agentCwd: null }],
  ])("looks nothing up for %s, then or later", async (_name, fields) => {
    useTerminalStore.setState({ sessionActivity: { p1: pane(fields) } });
    render(<Workspace />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2 * LIVE_MAP_MS);
    });
    expect(host.commands()).not.toContain("get_live_agent_cost");
  });
});
