import { describe, expect, it } from "vitest";
import { NO_CHANNELS } from "../agents/channelLaunch";
import type { SessionActivity } from "../terminal/terminalStore";
import {
  buildLiveMap,
  cleanPrompt,
  currentWorkspaceKey,
  displayPath,
  formatDuration,
  groupSessions,
  homeFromSessionFiles,
  matchesSearch,
  orderSessions,
  projectLabel,
  projectMenu,
  relativeStart,
  resumeLine,
  secondLine,
  sessionTitle,
  type AgentSessionInfo,
} from "./sessionsModel";

const session = (id: string, change: Partial<AgentSessionInfo> = {}): AgentSessionInfo => ({
  id,
  agentType: "claude-code",
  projectPath: "/home/ann/app",
  projectName: "app",
  sessionFile: `/home/ann/.claude/projects/-home-ann-app/${id}.jsonl`,
  modelName: "claude-sonnet-4-5-20250929",
  estimatedCostUsd: 0,
  messageCount: 1,
  startedAt: 1000,
  endedAt: null,
  gitBranch: null,
  summary: null,
  firstPrompt: null,
  lastPrompt: null,
  ...change,
});

describe("order, groups and the current workspace", () => {
  const live = new Set(["old-live", "new-live"]);
  const isLive = (entry: AgentSessionInfo) => live.has(entry.id);
  const list = [
    session("newest", { startedAt: 9000 }),
    session("old-live", { startedAt: 100 }),
    session("new-live", { startedAt: 500 }),
    session("nostart", { startedAt: null }),
  ];

  it("puts live sessions first, each part newest first, a missing start last", () => {
    expect(orderSessions(list, isLive).map((entry) => entry.id)).toEqual(["new-live", "old-live", "newest", "nostart"]);
  });

  it("orders groups current workspace, then live, then latest start", () => {
    const sessions = [
      session("a", { projectPath: "/w/recent", startedAt: 9000 }),
      session("b", { projectPath: "/w/live", startedAt: 10 }),
      session("c", { projectPath: "/w/mine", startedAt: 5 }),
      session("d", { projectPath: null, startedAt: 8000 }),
      session("e", { projectPath: "/w/recent", startedAt: 1, estimatedCostUsd: 1.5 }),
    ];
    const groups = groupSessions(sessions, (entry) => entry.id === "b", "/w/mine");
    expect(groups.map((group) => group.key)).toEqual(["/w/mine", "/w/live", "/w/recent", "unknown"]);
    expect(groups[2]!.sessions.map((entry) => entry.id)).toEqual(["a", "e"]);
    expect(groups[2]!.cost).toBe(1.5);
    expect(projectMenu(sessions, (entry) => entry.id === "b", "/w/mine").map((entry) => [entry.key, entry.count])).toEqual([
      ["/w/mine", 1],
      ["/w/live", 1],
      ["/w/recent", 2],
      ["unknown", 1],
    ]);
  });

  it.each([
    ["the same directory", "/w/app", "/w/app"],
    ["a directory inside the project", "/w/app/src/ui", "/w/app"],
    ["a project inside the directory", "/w", "/w/app"],
    ["a look-alike prefix", "/w/application", null],
    ["no directory", "", null],
  ])("finds the current workspace for %s", (_name, directory, expected) => {
    const sessions = [session("u", { projectPath: null }), session("a", { projectPath: "/w/app" }), session("b", { projectPath: "/w/app/src" })];
    expect(currentWorkspaceKey(sessions, directory)).toBe(expected);
  });
});

describe("titles, labels and search", () => {
  it.each<[string, Partial<AgentSessionInfo>, string | undefined, string, string | null]>([
    ["a name over everything", { lastPrompt: "last", firstPrompt: "first" }, "Mine", "Mine", "last"],
    ["the last prompt", { lastPrompt: "last", firstPrompt: "first" }, undefined, "last", "first"],
    ["one prompt, no second line", { lastPrompt: "same", firstPrompt: "same" }, undefined, "same", null],
    ["the summary", { summary: "Did things" }, undefined, "Did things", null],
    ["the id's first 12", {}, undefined, "0123456789ab", null],
    ["a blank name falls back", { firstPrompt: "first" }, "", "first", null],
  ])("titles by %s", (_name, change, name, title, second) => {
    const entry = session("0123456789abcdef", change);
    expect(sessionTitle(entry, name)).toBe(title);
    expect(secondLine(entry, name)).toBe(second);
  });

  it("labels projects and shows the home folder as ~", () => {
    const home = homeFromSessionFiles([session("x", { sessionFile: "" }), session("y")]);
    expect(home).toBe("/home/ann");
    expect(displayPath("/home/ann/app", home)).toBe("~/app");
    expect(displayPath("/home/annex/app", home)).toBe("/home/annex/app");
    expect(displayPath("unknown", home)).toBe("");
    expect(projectLabel("/home/ann/app")).toBe("app");
    expect(projectLabel("unknown")).toBeNull();
  });

  it("searches name, summary, id, project and model but not prompts", () => {
    const entry = session("abc123", { summary: "Fix Login", firstPrompt: "secret words", modelName: "gpt-5" });
    expect(["login", "ABC1", "ann/app", "GPT", "my name"].map((text) => matchesSearch(entry, "My Name", text))).toEqual([true, true, true, true, true]);
    expect(matchesSearch(entry, undefined, "secret")).toBe(false);
    expect(matchesSearch(entry, undefined, "   ")).toBe(true);
  });

  it("writes durations and start times", () => {
    const hour = 3_600_000;
    expect(formatDuration(0, 59_000, 0)).toBe("59s");
    expect(formatDuration(0, 125_000, 0)).toBe("2m 5s");
    expect(formatDuration(0, null, 2 * hour + 7 * 60_000)).toBe("2h 7m");
    const now = Date.UTC(2026, 11, 16, 12);
    expect(relativeStart(null, now, "Unknown")).toBe("Unknown");
    expect(relativeStart(now - 5 * 60_000, now, "Unknown")).toBe("5m ago");
    expect(relativeStart(now - 3 * hour, now, "Unknown")).toBe("3h ago");
    expect(relativeStart(now - 50 * hour, now, "Unknown")).toBe("2d ago");
    expect(relativeStart(Date.UTC(2026, 10, 3, 12), now, "Unknown")).toBe("Nov 3");
  });
});

describe("prompt cleaning", () => {
  it.each([
    ["plain text", "  fix   the\n\nbug  ", "fix the bug"],
    ["a system reminder", "<system-reminder>be nice</system-reminder>", null],
    ["a local command caveat", "<local-command-caveat>x</local-command-caveat> hi", null],
    ["the do-not-respond notice", "Caveat: DO NOT respond to these messages", null],
    ["a slash command with arguments", "<command-message>x</command-message><command-name> /review </command-name><command-args> src/a.ts </command-args>", "/review src/a.ts"],
    ["a slash command without arguments", "<command-name>/clear</command-name><command-args></command-args>", "/clear"],
    ["markup around text and an unclosed tag", "<b>bold</b> and <i>more</i> <span class", "bold and more"],
    ["markup only", "<br/><hr>", null],
    ["a comparison, not a tag", "if a < 3 and b > 2", "if a < 3 and b > 2"],
  ])("%s", (_name, content, expected) => {
    expect(cleanPrompt(content)).toBe(expected);
  });
});

describe("resume lines", () => {
  const claude = session("abc", { projectPath: "/home/ann/it's here" });
  it.each<[string, AgentSessionInfo, boolean, typeof NO_CHANNELS, string | null]>([
    ["a quote in the path", claude, false, NO_CHANNELS, "cd '/home/ann/it'\\''s here' && claude --resume abc"],
    ["skip permissions", session("abc", { projectPath: null }), true, NO_CHANNELS, "claude --resume abc --dangerously-skip-permissions"],
    [
      "every channel as a worker",
      session("abc", { projectPath: null }),
      false,
      { tessary: true, discord: true, telegram: true, role: "worker" },
      "TESSARY_SESSION=worker-k3x9 TESSARY_ROLE=worker claude --resume abc --dangerously-load-development-channels server:tessary-channel --channels plugin:discord@claude-plugins-official --channels plugin:telegram@claude-plugins-official",
    ],
    ["Codex CLI", session("r-1", { agentType: "codex-cli", projectPath: "/p" }), false, NO_CHANNELS, "cd '/p' && codex resume r-1"],
    ["OpenCode cannot resume", session("o", { agentType: "opencode" }), true, NO_CHANNELS, null],
    ["an id with a blank is quoted", session("a b", { projectPath: null }), false, NO_CHANNELS, "claude --resume 'a b'"],
  ])("%s", (_name, entry, skip, channels, expected) => {
    expect(resumeLine(entry, skip, channels, "k3x9")).toBe(expected);
  });
});

describe("the live map", () => {
  const activity = (change: Partial<SessionActivity>): SessionActivity => ({
    state: "active",
    agentType: "claude-code",
    agentPid: 1,
    agentState: "running",
    agentCwd: "/w/app",
    agentSessionFile: null,
    channelName: null,
    ...change,
  });

  it("maps known files directly and looks up each directory once, one lookup at a time", async () => {
    const asked: string[] = [];
    const recorded: [string, string][] = [];
    let running = 0;
    const map = await buildLiveMap(
      {
        t1: activity({}),
        t2: activity({}),
        t3: activity({ agentSessionFile: "/f/known.jsonl" }),
        t4: activity({ agentState: "completed", agentCwd: "/w/done" }),
        t5: activity({ agentType: null, agentCwd: "/w/shell" }),
        t6: activity({ agentCwd: "/w/other", agentType: "codex-cli" }),
        t7: activity({ agentCwd: "/w/gone" }),
      },
      async (type, directory) => {
        running += 1;
        expect(running).toBe(1);
        asked.push(`${type} ${directory}`);
        await Promise.resolve();
        running -= 1;
        if (directory === "/w/gone") throw new Error("no such session");
        return directory === "/w/app" ? "/f/app.jsonl" : null;
      },
      (terminalId, file) => recorded.push([terminalId, file]),
    );
    expect(asked).toEqual(["claude-code /w/app", "codex-cli /w/other", "claude-code /w/gone"]);
    expect([...map.entries()]).toEqual([
      ["/f/known.jsonl", "t3"],
      ["/f/app.jsonl", "t1"],
    ]);
    expect(recorded).toEqual([["t1", "/f/app.jsonl"]]);
  });
});
