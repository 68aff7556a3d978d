import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useToastStore } from "../../app/toastStore";
import { leavesOf } from "./paneTree";
import { currentSessionId, useTerminalStore, MAX_COMMAND_RECORDS } from "./terminalStore";
import "../../lib/i18n";
import i18n from "../../lib/i18n";

const initial = useTerminalStore.getState();
let host: FakeHost;
let next = 0;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  next = 0;
  host.respond("create_terminal_session", () => ({ ok: true, value: { id: `s${++next}`, name: "", shell: "/bin/zsh", workingDirectory: "/", status: "running", createdAt: "", shellPid: 1 } }));
  useTerminalStore.setState(initial, true);
  useToastStore.setState({ toasts: [] });
});
afterEach(() => host.uninstall());

const store = () => useTerminalStore.getState();
const activeTab = () => store().tabs.find((tab) => tab.id === store().activeTabId)!;
const sessionsOfActiveTab = () => leavesOf(activeTab().root).map((leaf) => leaf.sessionId);
const closed = () => host.posted.filter((message) => message.cmd === "close_terminal_session").map((message) => message.args.sessionId);
const toasts = () => useToastStore.getState().toasts.map((toast) => toast.message);

describe("the terminal store", () => {
  it("opens each new session in a tab of its own and makes it current", async () => {
    await store().createSession();
    await store().createSession();
    expect(store().tabs).toHaveLength(2);
    expect(currentSessionId(store())).toBe("s2");
  });

  it("shows the core's text when a session cannot be made and adds no tab", async () => {
    host.fail("create_terminal_session", "Maximum 12 terminal sessions reached");
    expect(await store().createSession()).toBeNull();
    expect(store().tabs).toHaveLength(0);
    expect(store().error).toBe("Maximum 12 terminal sessions reached");
    expect(toasts()).toEqual(["Failed to create terminal: Maximum 12 terminal sessions reached"]);
  });

  it("splits, closes the focused pane and focuses the first remaining leaf", async () => {
    await store().createSession();
    await store().splitFocusedPane("horizontal");
    await store().splitFocusedPane("vertical");
    expect(sessionsOfActiveTab()).toEqual(["s1", "s2", "s3"]);
    expect(currentSessionId(store())).toBe("s3");
    store().closeFocusedPane();
    expect(closed()).toEqual(["s3"]);
    expect(sessionsOfActiveTab()).toEqual(["s1", "s2"]);
    expect(currentSessionId(store())).toBe("s1");
  });

  it("leaves the tree alone when a split cannot make its session", async () => {
    await store().createSession();
    host.fail("create_terminal_session", "Maximum 12 terminal sessions reached");
    await store().splitFocusedPane("horizontal");
    expect(sessionsOfActiveTab()).toEqual(["s1"]);
    expect(toasts()).toEqual(["Failed to split: Maximum 12 terminal sessions reached"]);
  });

  it("closes the tab with its last pane and leaves no active tab after the last one", async () => {
    await store().createSession();
    store().closeFocusedPane();
    expect(store().tabs).toEqual([]);
    expect(store().activeTabId).toBeNull();
    expect(store().sessions).toEqual([]);
  });

  it("removes an exited session's pane and hands the focus on", async () => {
    await store().createSession();
    await store().splitFocusedPane("horizontal");
    store().removeSession("s2");
    expect(sessionsOfActiveTab()).toEqual(["s1"]);
    expect(currentSessionId(store())).toBe("s1");
  });

  it("builds a preset with pending commands for its agent and custom panes", async () => {
    await store().createLayoutPreset({
      preset: "triple",
      cwd: "/work",
      panes: [{ role: "claude-code", autoApprove: true }, { role: "shell" }, { role: "custom", customCommand: "npm run dev" }],
    });
    expect(sessionsOfActiveTab()).toEqual(["s1", "s2", "s3"]);
    expect(store().pendingCommands).toEqual({ s1: "claude --dangerously-skip-permissions\n", s3: "npm run dev\n" });
    expect(host.posted.filter((m) => m.cmd === "create_terminal_session").every((m) => m.args.cwd === "/work")).toBe(true);
    expect(store().consumePendingCommand("s1")).toBe("claude --dangerously-skip-permissions\n");
    expect(store().consumePendingCommand("s1")).toBeNull();
  });

  it("closes the sessions a failed preset already made", async () => {
    let calls = 0;
    host.respond("create_terminal_session", () =>
      ++calls === 2
        ? { ok: false, error: "Maximum 12 terminal sessions reached" }
        : { ok: true, value: { id: `p${calls}`, name: "", shell: "", workingDirectory: "/", status: "running", createdAt: "", shellPid: 1 } },
    );
    await store().createLayoutPreset({ preset: "dual-agent", cwd: "", panes: [{ role: "shell" }, { role: "shell" }] });
    expect(store().tabs).toEqual([]);
    expect(closed()).toEqual(["p1"]);
    expect(toasts()).toEqual(["Failed to create layout: Maximum 12 terminal sessions reached"]);
  });

  it("keeps agent records active and drops plain ones when a session becomes active", async () => {
    await store().createSession();
    await store().createSession();
    store().setSessionActivity("s1", "waiting");
    store().setAgentInfo("s2", { agentId: "claude-code", pid: 9 });
    store().setSessionActivity("s2", "waiting");
    store().setActiveSession("s1");
    store().setActiveSession("s2");
    expect(store().sessionActivity.s1).toBeUndefined();
    expect(store().sessionActivity.s2).toMatchObject({ state: "active", agentType: "claude-code", agentState: "starting" });
  });

  it("keeps the last 500 command records of a session", () => {
    for (let index = 0; index < MAX_COMMAND_RECORDS + 3; index++) {
      store().addCommandEntry("s1", { command: `c${index}`, exitCode: 0, duration: 0, cwd: "/", timestamp: index });
    }
    const history = store().commandHistory.s1!;
    expect(history).toHaveLength(MAX_COMMAND_RECORDS);
    expect(history[0]!.command).toBe("c3");
  });

  it("moves a tab on reorder and keeps the others in order", async () => {
    for (let index = 0; index < 4; index++) await store().createSession();
    const ids = store().tabs.map((tab) => tab.id);
    store().reorderTabs(2, 0);
    expect(store().tabs.map((tab) => tab.id)).toEqual([ids[2], ids[0], ids[1], ids[3]]);
  });

  it("swaps sessions and keeps the highlighted position", async () => {
    await store().createSession();
    await store().splitFocusedPane("horizontal");
    const [left, right] = leavesOf(activeTab().root);
    store().swapPaneSessions(left!.id, right!.id);
    expect(sessionsOfActiveTab()).toEqual(["s2", "s1"]);
    expect(activeTab().focusedPaneId).toBe(right!.id);
    expect(currentSessionId(store())).toBe("s1");
  });
});
