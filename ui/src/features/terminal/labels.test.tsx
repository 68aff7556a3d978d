import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { activityDot, sessionLabel } from "./labels";
import { ActivityDot, nearestTabIndex } from "./TerminalTabBar";
import type { SessionActivity } from "./terminalStore";
import "../../lib/i18n";

describe("session labels", () => {
  it.each([
    ["me@box:~/code/app/", "app — me@box"],
    ["me@box:~", "me — me@box"],
    ["me@box:", "me — me@box"],
    ["me@box:/", "me — me@box"],
    ["/usr/local/bin", "bin"],
    ["/usr/local/bin/", "bin"],
    ["zsh", "zsh"],
    ["/", "/"],
    ["a/b:c", "b:c"],
    ["", null],
  ])("%j -> %j", (name, expected) => {
    expect(sessionLabel(name)).toBe(expected);
  });
});

const record = (fields: Partial<SessionActivity>): SessionActivity => ({
  state: "active",
  agentType: null,
  agentPid: null,
  agentState: null,
  agentCwd: null,
  agentSessionFile: null,
  channelName: null,
  ...fields,
});
const exited = (code: number) => [{ command: "x", exitCode: code, duration: 0, cwd: "/", timestamp: 0 }];

describe("activity dot", () => {
  it.each([
    ["no record, last command failed", undefined, exited(2), "error"],
    ["no record, last command succeeded", undefined, exited(0), "none"],
    ["no record, no commands", undefined, undefined, "none"],
    ["agent completed", record({ agentState: "completed" }), exited(2), "done"],
    ["agent idle", record({ agentState: "idle" }), undefined, "idle"],
    ["agent running", record({ agentState: "running" }), undefined, "running"],
    ["agent starting", record({ agentState: "starting" }), undefined, "starting"],
    ["waiting without agent state", record({ state: "waiting" }), undefined, "waiting"],
    ["active channel pane", record({ channelName: "c" }), exited(1), "active"],
  ])("%s", (_name, activity, history, kind) => {
    expect(activityDot(activity, history).kind).toBe(kind);
  });

  it("shows the exit code in the red dot's tooltip and nothing after a success", () => {
    const { container, rerender } = render(<ActivityDot state={activityDot(undefined, exited(2))} />);
    expect(container.querySelector("[data-kind=error]")?.getAttribute("title")).toMatch(/2/);
    rerender(<ActivityDot state={activityDot(undefined, exited(0))} />);
    expect(container.querySelector("[data-testid=activity-dot]")).toBeNull();
  });
});

describe("tab reorder target", () => {
  it.each([
    [[50, 150, 250, 350], 40, 0],
    [[50, 150, 250, 350], 199, 1],
    [[50, 150, 250, 350], 900, 3],
  ])("centres %j, pointer at %d -> index %d", (centres, x, index) => {
    expect(nearestTabIndex(centres, x)).toBe(index);
  });
});
