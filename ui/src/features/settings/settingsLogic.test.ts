// The settings page's rules without a page: recording hotkeys, the change handler, layout
// presets and the setup guides.
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS } from "./defaults";
import type { Settings } from "../../lib/api";
import { acceleratorFromKey, hotkeyCaps, type RecordedKey } from "./hotkeys";
import { changeSetting, type ChangeDeps } from "./changeHandler";
import { describeLayoutPreset, parseLayoutPresets, replaceLayoutPreset, type LayoutPresetConfig } from "./layoutPresets";
import { guideConfigText, integrationGuides, mcpServerPath, openableFileName } from "./integrationGuides";
import { readBuddyConfig } from "./buddyConfig";
import { AGENT_DEFINITIONS, agentDisplayName, agentEmoji, agentsWithScheduleTemplates } from "../agents/agentDefinitions";

const key = (key: string, mods: Partial<RecordedKey> = {}, code?: string): RecordedKey => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("hotkey recorder", () => {
  it.each([
    ["Ctrl+Shift+K", key("K", { ctrlKey: true, shiftKey: true }, "KeyK"), "CommandOrControl+Shift+K"],
    ["Super+Shift+K", key("K", { metaKey: true, shiftKey: true }, "KeyK"), "CommandOrControl+Shift+K"],
    ["Ctrl+Alt+K, modifiers in fixed order", key("k", { altKey: true, ctrlKey: true }, "KeyK"), "CommandOrControl+Alt+K"],
    ["Ctrl+Shift+1 by its place, not '!'", key("!", { ctrlKey: true, shiftKey: true }, "Digit1"), "CommandOrControl+Shift+1"],
    ["Ctrl+Space", key(" ", { ctrlKey: true }, "Space"), "CommandOrControl+Space"],
    ["Alt+F5 by the key's name", key("F5", { altKey: true }, "F5"), "Alt+F5"],
    ["Shift alone", key("Shift", { shiftKey: true }, "ShiftLeft"), null],
    ["Ctrl alone", key("Control", { ctrlKey: true }, "ControlLeft"), null],
    ["K alone", key("k", {}, "KeyK"), null],
  ])("%s", (_name, event, expected) => {
    expect(acceleratorFromKey(event)).toBe(expected);
  });

  it("shows the stored accelerator as Linux key caps; nothing for an empty one", () => {
    expect(hotkeyCaps("CommandOrControl+Shift+K")).toEqual(["Ctrl", "Shift", "K"]);
    expect(hotkeyCaps("Control+Alt+Space")).toEqual(["Ctrl", "Alt", "Space"]);
    expect(hotkeyCaps("")).toEqual([]);
  });
});

function deps(settings: Partial<Settings> = {}, overrides: Partial<ChangeDeps> = {}) {
  let stored: Settings = { ...DEFAULT_SETTINGS, ...settings };
  const d = {
    settings: () => stored,
    updateSettings: vi.fn(async (input: Partial<Settings>) => (stored = { ...stored, ...input })),
    notificationPermission: vi.fn(async () => "granted"),
    requestNotificationPermission: vi.fn(async () => "granted"),
    resizePalette: vi.fn(async () => null),
    reportFailure: vi.fn(),
    reportPermissionDenied: vi.fn(),
    ...overrides,
  };
  return d;
}

describe("change handler", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["startMinimized", "true", { startMinimized: true }],
    ["startMinimized", "false", { startMinimized: false }],
    ["commandNotificationThreshold", "120", { commandNotificationThreshold: 120 }],
    ["theme", "light", { theme: "light" }],
    ["windowOpacity", 85, { windowOpacity: 85 }],
  ])("%s %j is stored as %j", async (field, value, expected) => {
    const d = deps();
    await expect(changeSetting(d, field, value)).resolves.toBe(true);
    expect(d.updateSettings).toHaveBeenCalledWith(expected);
  });

  it("sets one companion field in the stored JSON, keeping the others", async () => {
    const d = deps({ buddyConfig: JSON.stringify({ name: "Pip", hat: "crown" }) });
    await changeSetting(d, "buddyEnabled", true);
    expect(JSON.parse(d.settings().buddyConfig)).toEqual({ name: "Pip", hat: "crown", enabled: true });
  });

  it("replaces a companion text that does not parse by valid JSON", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const d = deps({ buddyConfig: "{not json" });
    expect(readBuddyConfig(d.settings().buddyConfig).enabled).toBe(false);
    await changeSetting(d, "buddyEnabled", true);
    expect(d.updateSettings).toHaveBeenCalledWith({ buddyConfig: '{"enabled":true}' });
    expect(readBuddyConfig(d.settings().buddyConfig)).toMatchObject({ enabled: true, name: "Buddy", species: "blob" });
  });

  it("keeps System Notification off when the desktop refuses, after asking", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const d = deps({}, { notificationPermission: vi.fn(async () => "default"), requestNotificationPermission: vi.fn(async () => "denied") });
    await expect(changeSetting(d, "agentSystemNotification", true)).resolves.toBe(false);
    expect(d.requestNotificationPermission).toHaveBeenCalled();
    expect(d.updateSettings).not.toHaveBeenCalled();
    expect(d.reportPermissionDenied).toHaveBeenCalled();
  });

  it("stores System Notification when granted, and switching it off asks nothing", async () => {
    const d = deps();
    await changeSetting(d, "agentSystemNotification", true);
    expect(d.requestNotificationPermission).not.toHaveBeenCalled();
    expect(d.updateSettings).toHaveBeenCalledWith({ agentSystemNotification: true });
    vi.mocked(d.notificationPermission).mockClear();
    await changeSetting(d, "agentSystemNotification", false);
    expect(d.notificationPermission).not.toHaveBeenCalled();
  });

  it.each([
    ["default", 600, 500],
    ["comfortable", 700, 580],
    ["large", 800, 660],
  ])("palette size %s resizes the palette to %i×%i at once", async (scale, width, height) => {
    const d = deps();
    await changeSetting(d, "paletteWindowScale", scale);
    expect(d.updateSettings).toHaveBeenCalledWith({ paletteWindowScale: scale });
    expect(d.resizePalette).toHaveBeenCalledWith(width, height);
  });

  it("reports a failed write with the core's text and resizes nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const d = deps({}, { updateSettings: vi.fn(async () => Promise.reject("Database error: database is locked")) });
    await expect(changeSetting(d, "paletteWindowScale", "large")).resolves.toBe(false);
    expect(d.reportFailure).toHaveBeenCalledWith("Database error: database is locked");
    expect(d.resizePalette).not.toHaveBeenCalled();
  });
});

describe("layout presets", () => {
  const entry = (preset: LayoutPresetConfig["preset"], cwd: string, roles: string[]): LayoutPresetConfig => ({
    preset,
    cwd,
    panes: roles.map((role) => ({ role })),
  });

  it("reads text that does not parse, or is no array, as no presets", () => {
    expect(parseLayoutPresets("not json")).toEqual([]);
    expect(parseLayoutPresets('{"preset":"triple"}')).toEqual([]);
    expect(parseLayoutPresets('[null, 3, {"preset":"triple","cwd":"","panes":[]}]')).toHaveLength(1);
  });

  it("replaces every saved entry of the result's kind by exactly one", () => {
    const saved = [entry("dual-agent", "/a", ["claude-code"]), entry("triple", "/t", []), entry("dual-agent", "/b", [])];
    const next = replaceLayoutPreset(saved, entry("dual-agent", "/c", ["shell", "codex-cli"]));
    expect(next.filter((preset) => preset.preset === "dual-agent")).toEqual([entry("dual-agent", "/c", ["shell", "codex-cli"])]);
    expect(next.filter((preset) => preset.preset === "triple")).toHaveLength(1);
  });

  it("describes a saved kind by its folder and roles, and an unsaved one as none", () => {
    const saved = [entry("agent-shell", "", ["claude-code", "shell"])];
    expect(describeLayoutPreset(saved, "agent-shell", "(no directory)")).toBe("(no directory) — claude-code, shell");
    expect(describeLayoutPreset(saved, "triple", "(no directory)")).toBeNull();
  });
});

describe("setup guides", () => {
  it("use the found server, else where the installer puts it", () => {
    expect(mcpServerPath(null)).toBe("~/.local/bin/tessary-mcp");
    expect(mcpServerPath("/opt/t/tessary-mcp")).toBe("/opt/t/tessary-mcp");
    const [claude] = integrationGuides(mcpServerPath(null));
    expect(guideConfigText(claude!)).toBe(
      '{\n  "Tessary": {\n    "type": "stdio",\n    "command": "~/.local/bin/tessary-mcp",\n    "args": []\n  }\n}',
    );
  });

  it("offer Open only for files in the home folder, and documentation for the five named clients", () => {
    const guides = integrationGuides("/x/tessary-mcp");
    expect(guides.map((guide) => [guide.name, openableFileName(guide), guide.docsUrl !== null])).toEqual([
      ["Claude Code", ".claude.json", true],
      ["Cursor", "mcp.json", true],
      ["Windsurf", "mcp_config.json", true],
      ["Copilot CLI", "mcp-config.json", true],
      ["VS Code (Copilot)", null, true],
      ["Other MCP Clients", null, false],
    ]);
    expect(JSON.parse(guideConfigText(guides[3]!))).toEqual({
      mcpServers: { Tessary: { type: "local", command: "/x/tessary-mcp", args: [], tools: ["*"] } },
    });
  });
});

describe("agent definitions", () => {
  it("hold the nine agents with their lookups", () => {
    expect(AGENT_DEFINITIONS.map((agent) => agent.type)).toEqual([
      "claude-code", "codex-cli", "gemini-cli", "aider", "opencode", "crush", "amp", "copilot-cli", "goose",
    ]);
    expect(agentDisplayName("goose")).toBe("Goose");
    expect(agentDisplayName("unknown-agent")).toBe("unknown-agent");
    expect(agentEmoji("unknown-agent")).toBe("🤖");
    expect(agentsWithScheduleTemplates().some((agent) => agent.type === "amp")).toBe(false);
    expect(AGENT_DEFINITIONS.find((agent) => agent.type === "aider")!.scheduleTemplates![0]!.command).toBe(
      'aider --yes --message "Find and fix all linting issues in the codebase"',
    );
  });
});
