import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import i18n from "../../lib/i18n";
import { useToastStore } from "../../app/toastStore";
import { useSettingsStore } from "../settings/settingsStore";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useTerminalStore } from "../terminal/terminalStore";
import { leavesOf, type PaneNode } from "../terminal/paneTree";
import { ChannelPanel, heartbeatAge, heartbeatColour, shortDirectory, taskLine, CHANNEL_POLL_MS } from "./ChannelPanel";
import { ChannelSetupDialog } from "./ChannelSetupDialog";
import { applyTemplate, isRoleFile, readUserTemplates } from "./channelTemplates";

let host: FakeHost;
let created = 0;
const ready = { bunInstalled: true, bunVersion: "1.2.0", claudeInstalled: true, claudeVersion: "2.1.90", claudeVersionOk: true, installedInClaude: true };

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  created = 0;
  useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS }, loaded: true });
  useToastStore.setState({ toasts: [] });
  useTerminalStore.setState({ sessions: [], tabs: [], activeTabId: null, activeSessionId: null, pendingCommands: {}, sessionActivity: {} });
  host.respond("update_settings", (args) => ({ ok: true, value: { ...useSettingsStore.getState().settings, ...(args.input as object) } }));
  host.respond("create_terminal_session", () => {
    created += 1;
    return { ok: true, value: { id: `s${created}`, name: "zsh", shell: "/bin/zsh", workingDirectory: "/p", status: "running", createdAt: "", shellPid: created } };
  });
  host.answer("check_channel_plugins", { discordInstalled: true, telegramInstalled: false });
});
afterEach(() => {
  vi.useRealTimers();
  host.uninstall();
});

function shape(node: PaneNode): unknown {
  return node.type === "leaf" ? "pane" : { [node.direction]: node.ratios.map((ratio) => Math.round(ratio * 100)), children: node.children.map(shape) };
}

describe("the channel layout", () => {
  it.each([
    [1, { horizontal: [60, 40], children: ["pane", "pane"] }],
    [2, { horizontal: [50, 50], children: ["pane", { vertical: [50, 50], children: ["pane", "pane"] }] }],
    [3, { horizontal: [40, 60], children: ["pane", { vertical: [33, 33, 33], children: ["pane", "pane", "pane"] }] }],
  ])("with %d workers makes one Channel tab of shape %j, each pane typing its line", async (workers, expected) => {
    await useTerminalStore.getState().createChannelLayout({ cwd: "/w", workerCount: workers, autoApprove: false, enableDiscord: false, enableTelegram: false, supervisorRole: "", workerRoles: [] });
    const { tabs, pendingCommands, sessionActivity, activeSessionId } = useTerminalStore.getState();
    expect(tabs).toHaveLength(1);
    expect(tabs[0]!.label).toBe("Channel");
    expect(shape(tabs[0]!.root)).toEqual(expected);
    const ids = leavesOf(tabs[0]!.root).map((leaf) => leaf.sessionId);
    expect(activeSessionId).toBe(ids[0]);
    const id = /supervisor-([0-9a-z]{4})/.exec(pendingCommands[ids[0]!]!)![1];
    expect(ids.map((session) => sessionActivity[session]!.channelName)).toEqual([`supervisor-${id}`, ...Array.from({ length: workers }, (_, i) => `worker-${i + 1}-${id}`)]);
    ids.forEach((session) => expect(pendingCommands[session]).toContain(`TESSARY_SESSION=${sessionActivity[session]!.channelName} `));
    expect(host.posted.filter((message) => message.cmd === "create_terminal_session").every((message) => message.args.cwd === "/w")).toBe(true);
  });

  it("closes the sessions already made when one fails, then shows the toast", async () => {
    host.respond("create_terminal_session", () => {
      created += 1;
      return created === 3
        ? { ok: false, error: "Maximum 12 terminal sessions reached" }
        : { ok: true, value: { id: `s${created}`, name: "zsh", shell: "", workingDirectory: "", status: "running", createdAt: "", shellPid: 1 } };
    });
    await useTerminalStore.getState().createChannelLayout({ cwd: "", workerCount: 3, autoApprove: false, enableDiscord: false, enableTelegram: false, supervisorRole: "", workerRoles: [] });
    await act(async () => {});
    expect(useTerminalStore.getState().tabs).toEqual([]);
    expect(host.posted.filter((message) => message.cmd === "close_terminal_session").map((message) => message.args.sessionId).sort()).toEqual(["s1", "s2", "s4"]);
    expect(useToastStore.getState().toasts.map((toast) => toast.message)).toEqual(["Failed to create channel layout: Maximum 12 terminal sessions reached"]);
  });
});

describe("role templates", () => {
  it.each(["", "{oops", "null", "{}"])("read %j as no user templates", (text) => expect(readUserTemplates(text)).toEqual([]));

  it("pads a template's workers to three and takes its count", () => {
    expect(applyTemplate({ id: "x", name: "x", supervisor: { role: "", description: "lead" }, workers: [{ role: "", description: "one" }], workerCount: 1 })).toEqual({
      supervisor: "lead",
      workers: ["one", "", ""],
      workerCount: 1,
    });
  });

  it.each([
    ["~/roles/coder.md", true],
    ["/abs/reviewer.md", true],
    ["roles/coder.md", false],
    ["~/roles/coder.md.txt", false],
    ["Write code", false],
  ])("takes %j as a file: %s", (value, file) => expect(isRoleFile(value)).toBe(file));
});

describe("the channel setup dialog", () => {
  async function open(onCreate = vi.fn()) {
    await act(async () => render(<ChannelSetupDialog open defaultCwd="/repo" onClose={() => {}} onCreate={onCreate} />));
    return onCreate;
  }

  it("shows crosses and no install button with Bun missing and an old Claude Code", async () => {
    host.answer("check_channel_status", { ...ready, bunInstalled: false, bunVersion: null, claudeVersion: "2.0.5", claudeVersionOk: false, installedInClaude: false });
    await open();
    expect(screen.getByText("Channel Setup")).toBeTruthy();
    expect(screen.getAllByLabelText("missing")).toHaveLength(3);
    expect(screen.getByText("v2.0.5 (need ≥ 2.1.80)")).toBeTruthy();
    expect(screen.queryByTestId("channel-install")).toBeNull();
  });

  it("shows a failing install's error in its red box and becomes the layout form once installed", async () => {
    host.answer("check_channel_status", { ...ready, installedInClaude: false });
    host.fail("install_channel_to_claude", "claude mcp add failed: exit status 1");
    await open();
    await act(async () => fireEvent.click(screen.getByTestId("channel-install")));
    expect(screen.getByRole("alert").textContent).toBe("claude mcp add failed: exit status 1");

    host.answer("install_channel_to_claude", "ok");
    host.answer("check_channel_status", ready);
    await act(async () => fireEvent.click(screen.getByTestId("channel-install")));
    expect(screen.getByText("Channel Layout")).toBeTruthy();
    expect((screen.getByTestId("channel-cwd") as HTMLInputElement).value).toBe("/repo");
  });

  it("fills roles from a template, drops the roles of removed workers, and hands the request over", async () => {
    host.answer("check_channel_status", ready);
    const onCreate = await open();
    fireEvent.change(screen.getByTestId("channel-template"), { target: { value: "feature-dev" } });
    expect(screen.getByTestId("channel-count").textContent).toBe("1 supervisor + 3 workers");
    expect((screen.getByTestId("channel-role-worker-3") as HTMLTextAreaElement).value).toMatch(/^Test the implementation/);
    fireEvent.click(screen.getByTestId("channel-fewer"));
    fireEvent.click(screen.getByTestId("channel-fewer"));
    expect(screen.getByTestId("channel-count").textContent).toBe("1 supervisor + 1 worker");
    fireEvent.click(screen.getByTestId("channel-more"));
    fireEvent.click(screen.getByTestId("channel-more"));
    expect((screen.getByTestId("channel-role-worker-2") as HTMLTextAreaElement).value).toBe("");
    expect((screen.getByTestId("channel-role-worker-3") as HTMLTextAreaElement).value).toBe("");
    fireEvent.change(screen.getByTestId("channel-role-worker-2"), { target: { value: "~/roles/reviewer.md" } });
    expect(screen.getByTestId("channel-role-worker-2").textContent).toContain("reviewer.md");
    fireEvent.click(screen.getByTestId("channel-auto-approve"));
    fireEvent.click(screen.getByTestId("channel-create"));
    expect(onCreate).toHaveBeenCalledWith({
      cwd: "/repo",
      workerCount: 3,
      autoApprove: true,
      enableDiscord: false,
      enableTelegram: false,
      supervisorRole: expect.stringMatching(/^Break down requirements/),
      workerRoles: [expect.stringMatching(/^Implement features/), "~/roles/reviewer.md", ""],
    });
  });

  it("saves the roles as a user template with one worker, which later sets the count to 1", async () => {
    host.answer("check_channel_status", ready);
    await open();
    fireEvent.click(screen.getByTestId("channel-fewer"));
    fireEvent.change(screen.getByTestId("channel-role-supervisor"), { target: { value: "Lead it's me" } });
    fireEvent.click(screen.getByText("Save as template"));
    fireEvent.change(screen.getByTestId("channel-template-name"), { target: { value: "  Solo  " } });
    await act(async () => fireEvent.keyDown(screen.getByTestId("channel-template-name"), { key: "Enter" }));
    const [saved] = readUserTemplates();
    expect(Object.keys(saved!)).toEqual(["id", "name", "supervisor", "workers", "workerCount"]);
    expect(saved).toMatchObject({ name: "Solo", supervisor: { role: "", description: "Lead it's me" }, workers: [{ role: "", description: "" }], workerCount: 1 });
    fireEvent.click(screen.getByTestId("channel-more"));
    fireEvent.change(screen.getByTestId("channel-template"), { target: { value: "" } });
    fireEvent.change(screen.getByTestId("channel-template"), { target: { value: `user:${saved!.id}` } });
    expect(screen.getByTestId("channel-count").textContent).toBe("1 supervisor + 1 worker");
  });
});

describe("the channel panel", () => {
  const now = Date.UTC(2026, 0, 2, 10);
  it.each([
    [0, "green"],
    [14, "green"],
    [15, "amber"],
    [29, "amber"],
    [30, "red"],
  ])("colours a heartbeat %d s old %s", (seconds, colour) => {
    expect(heartbeatColour(heartbeatAge(new Date(now - seconds * 1000).toISOString(), now))).toBe(colour);
  });

  it("counts an unreadable heartbeat as 999 s and shortens tasks and folders", () => {
    expect(heartbeatAge("yesterday", now)).toBe(999);
    expect(heartbeatAge(null, now)).toBe(999);
    expect(taskLine({ name: "w", role: "worker", currentTask: "x".repeat(90), currentTaskFrom: "supervisor-ab12" })).toBe(`supervisor-ab12: ${"x".repeat(63)}…`);
    expect(shortDirectory("/Users/ann/code/app/src")).toBe("app/src");
    expect(shortDirectory("/home/ann")).toBe("~");
  });

  it("polls every 3 s, lists supervisors and workers, and focuses the agent's pane", async () => {
    vi.useFakeTimers({ now });
    await useTerminalStore.getState().createChannelLayout({ cwd: "", workerCount: 1, autoApprove: false, enableDiscord: false, enableTelegram: false, supervisorRole: "", workerRoles: [] });
    const { sessionActivity, tabs } = useTerminalStore.getState();
    const workerName = sessionActivity.s2!.channelName!;
    await act(async () => useTerminalStore.getState().createSession());
    let agents: unknown[] = [
      { name: sessionActivity.s1!.channelName, role: "supervisor", lastHeartbeat: new Date(now - 20_000).toISOString(), currentTask: null, cwd: "/home/ann/code/app" },
      { name: workerName, role: "worker", lastHeartbeat: new Date(now).toISOString(), currentTask: "write tests", currentTaskFrom: "supervisor" },
      { name: "odd", role: "observer", lastHeartbeat: null },
    ];
    host.respond("get_channel_agents", () => ({ ok: true, value: agents }));
    host.answer("get_channel_stats", { pending: 2, delivered: 7, totalAgents: 2 });
    await act(async () => render(<ChannelPanel onClose={() => {}} />));
    expect(screen.getByTestId("channel-stats").textContent).toBe("2 agents7 sent2 pending");
    expect(screen.getAllByTestId("channel-agent").map((row) => row.textContent)).toEqual([
      expect.stringContaining("code/app"),
      expect.stringContaining("supervisor: write tests"),
    ]);
    expect(screen.getAllByTestId("channel-agent")[0]!.querySelector(".heartbeat--amber")).toBeTruthy();

    // The worker's pane becomes the focused one of the Channel tab.
    expect(useTerminalStore.getState().activeTabId).not.toBe(tabs[0]!.id);
    fireEvent.click(screen.getAllByTestId("channel-agent")[1]!);
    expect(useTerminalStore.getState().activeTabId).toBe(tabs[0]!.id);
    expect(useTerminalStore.getState().activeSessionId).toBe("s2");

    agents = [];
    await act(async () => vi.advanceTimersByTime(CHANNEL_POLL_MS));
    expect(screen.getByText("No active channel agents")).toBeTruthy();
    // A failing poll keeps the last lists.
    agents = [{ name: workerName, role: "worker", lastHeartbeat: null, currentTask: null, cwd: null }];
    await act(async () => vi.advanceTimersByTime(CHANNEL_POLL_MS));
    host.fail("get_channel_agents", "database is locked");
    await act(async () => vi.advanceTimersByTime(CHANNEL_POLL_MS));
    expect(screen.getAllByTestId("channel-agent")).toHaveLength(1);
  });
});
