// Holds every command group to the router's table: each operation, called with sample arguments,
// must send a command the router knows, only keys that command reads, and every key it requires.
import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import * as groups from "./index";
import { mcpApi } from "./mcp";
import { ROUTER_TABLE } from "./routerTable";

interface TableEntry {
  keys: Map<string, { optional: boolean; kind: string }>;
}

function parseTable(text: string): Map<string, TableEntry> {
  const table = new Map<string, TableEntry>();
  for (const line of text.split("\n").map((l) => l.trim()).filter(Boolean)) {
    const [name, ...keySpecs] = line.split(/\s+/);
    const keys = new Map<string, { optional: boolean; kind: string }>();
    for (const spec of keySpecs) {
      const [key, kind] = spec.split(":") as [string, string];
      keys.set(key.replace(/\?$/, ""), { optional: key.endsWith("?"), kind });
    }
    table.set(name!, { keys });
  }
  return table;
}

/** The core router's own table, read from its source: the same line format as ROUTER_TABLE. */
function readRouterSource(path: string): string {
  const kinds: Record<string, string> = {
    kText: "text", kBool: "flag", kF64: "f64", kF32: "f32", kI32: "i32", kI64: "i64",
    kU16: "u16", kU32: "u32", kU64: "u64",
  };
  const lines: string[] = [];
  for (const match of readFileSync(path, "utf8").matchAll(/\b(?:a?sync)_command\("(\w+)"(?:,\s*\{([^}]*)\})?\)/g)) {
    const keys = [...(match[2] ?? "").matchAll(/\b(required|optional)\("(\w+)",\s*ArgKind::(\w+)\)/g)].map(
      ([, presence, key, kind]) => `${key}${presence === "optional" ? "?" : ""}:${kinds[kind!] ?? kind}`,
    );
    lines.push([match[1], ...keys].join(" "));
  }
  return lines.join("\n");
}

const ROUTER_SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), "../../../../src/app/router_table.cpp");
const HAVE_ROUTER_SOURCE = existsSync(ROUTER_SOURCE);
const TABLE = parseTable(HAVE_ROUTER_SOURCE ? readRouterSource(ROUTER_SOURCE) : ROUTER_TABLE);
const NEVER_SENT = [
  "remove_installed_pack",
  "enable_rounded_corners",
  "reposition_traffic_lights",
  "enable_modern_window_style",
  "show_without_activating",
  "get_host_agent_context",
  "toggle_tray_panel",
  "get_upcoming_schedules",
];

// A sample value per parameter: strings, numbers, arrays and records are all accepted by the
// functions' types; the point is that every positional parameter is given.
function sampleArguments(fn: (...args: never[]) => unknown): unknown[] {
  return Array.from({ length: Math.max(fn.length, 6) }, (_, i) => `arg${i}`);
}

type Group = Record<string, unknown>;
const allGroups: [string, Group][] = [
  ...Object.entries(groups).filter(([name, value]) => name.endsWith("Api") && typeof value === "object"),
  ["mcpApi", mcpApi],
] as [string, Group][];

describe("command groups against the router table", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });
  afterEach(() => host.uninstall());

  const operations = allGroups.flatMap(([groupName, group]) =>
    Object.entries(group)
      .filter(([, fn]) => typeof fn === "function")
      .filter(([name]) => name !== "onShortcutTriggered")
      .map(([name, fn]) => [`${groupName}.${name}`, fn as (...args: unknown[]) => Promise<unknown>] as const),
  );

  it("the table has the core's 165 commands", () => {
    expect(TABLE.size).toBe(165);
  });

  // Where the core's source is checked out, its table is the one the groups are held to; the copy
  // kept here must then say the same, so that it can be trusted where the source is absent.
  it.runIf(HAVE_ROUTER_SOURCE)("the copy of the table matches the router's source", () => {
    const keysOf = (table: Map<string, TableEntry>) =>
      [...table].map(([name, { keys }]) => [name, [...keys].map(([key, { optional }]) => `${key}${optional ? "?" : ""}`)]);
    expect(keysOf(parseTable(ROUTER_TABLE))).toEqual(keysOf(TABLE));
  });

  it.each(operations)("%s sends a known command with the keys it reads", async (_label, fn) => {
    // Calls travel as JSON text, where a number computed from a text sample (NaN) becomes null.
    const args = _label === "byokApi.chat" ? [{ provider: "openai", messages: [] }]
      : _label === "windowsApi.setWindowOpacity" ? [85] : sampleArguments(fn);
    await fn(...args);
    expect(host.posted).toHaveLength(1);
    const { cmd, args: sent } = host.posted[0]!;
    const entry = TABLE.get(cmd);
    expect(entry, `${cmd} is not in the router table`).toBeDefined();
    for (const key of Object.keys(sent)) {
      expect(entry!.keys.has(key), `${cmd} does not read ${key}`).toBe(true);
    }
    for (const [key, { optional }] of entry!.keys) {
      if (!optional) expect(sent[key], `${cmd} needs ${key}`).not.toBeNull();
      if (!optional) expect(key in sent, `${cmd} needs ${key}`).toBe(true);
    }
  });

  it("together the groups send every command the pages use, and none of the eight they never send", async () => {
    for (const [label, fn] of operations) {
      await fn(...(label === "byokApi.chat" ? [{ provider: "openai", messages: [] }] : sampleArguments(fn)));
    }
    const sent = new Set(host.commands());
    const expected = [...TABLE.keys()].filter((name) => !NEVER_SENT.includes(name));
    expect([...sent].sort()).toEqual(expected.sort());
    expect(sent.size).toBe(157);
  });
});

describe("defaults the front end fills in", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  it.each([
    ["getRecent without a limit asks for 10", () => groups.searchApi.getRecent(), { limit: 10 }],
    [
      "getExecutions without limit and offset asks for 50 from 0",
      () => groups.schedulerApi.getExecutions("sched-1"),
      { scheduleId: "sched-1", limit: 50, offset: 0 },
    ],
    [
      "computeNextRuns without a count asks for 5",
      () => groups.schedulerApi.computeNextRuns("0 9 * * *"),
      { cronExpression: "0 9 * * *", count: 5 },
    ],
    ["getLog without a limit asks for 20", () => groups.gitApi.getLog("/repo"), { path: "/repo", limit: 20 }],
    ["detectAgentVersions without an argument sends false", () => groups.agentTrackerApi.detectAgentVersions(), {
      forceRefresh: false,
    }],
    [
      "getLiveAgentCost without a session file sends null",
      () => groups.agentTrackerApi.getLiveAgentCost("claude-code", "/w"),
      { agentType: "claude-code", workingDirectory: "/w", sessionFile: null },
    ],
    ["record builds its input record", () => groups.usageApi.record("snp-1", "copy"), {
      input: { snippetId: "snp-1", action: "copy" },
    }],
    ["showToast defaults to success", () => groups.windowsApi.showToast("Copied"), {
      message: "Copied",
      toastType: "success",
    }],
    ["enablePaletteStyle uses a radius of 12", () => groups.windowsApi.enablePaletteStyle(), { cornerRadius: 12 }],
    ["setWindowOpacity sends a fraction of the percentage", () => groups.windowsApi.setWindowOpacity(85), {
      opacity: 0.85,
    }],
    ["an empty update channel checks stable", () => groups.updaterApi.checkWithChannel(""), { channel: "stable" }],
    ["getSnippets without a folder sends no key", () => groups.snippetsApi.getAll(), {}],
  ] as const)("%s", async (_name, call, expectedArgs) => {
    await call();
    expect(host.posted[0]!.args).toEqual(expectedArgs);
  });
});
