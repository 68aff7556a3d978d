import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useSettingsStore } from "../settings/settingsStore";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { getAgentDefinition } from "./agentDefinitions";
import {
  buildConfig,
  deleteLaunchConfig,
  launchEnvironment,
  launchLine,
  readLaunchConfigs,
  recentDirectories,
  saveLaunchConfig,
  withFlag,
  withStoredValues,
  type AgentLaunchConfig,
  type LaunchForm,
} from "./launchConfigs";

const form = (over: Partial<LaunchForm>): LaunchForm => ({
  agentType: "claude-code",
  cwd: "",
  presetLabel: "Default",
  customMode: false,
  customCommand: "",
  rows: [],
  prompt: "",
  channels: { tessary: false, discord: false, telegram: false },
  channelRole: "supervisor",
  name: "",
  ...over,
});

describe("the environment of a launch", () => {
  it.each([
    [{ ANTHROPIC_API_KEY: "sk-1" }, { ANTHROPIC_API_KEY: "sk-1" }],
    [{ "1BAD": "x", GOOD_1: "y", "A-B": "z", _u: "w" }, { GOOD_1: "y", _u: "w" }],
    [{ EMPTY: "", SPACE: " " }, { SPACE: " " }],
    [{ QUOTE: `it's "x" $y` }, { QUOTE: `it's "x" $y` }],
  ])("from %j hands the shell %j", (variables, env) => {
    expect(launchEnvironment(variables)).toEqual(env);
  });
});

describe("the launch line", () => {
  const config = (over: Partial<AgentLaunchConfig>): AgentLaunchConfig => ({
    id: "c",
    name: "n",
    agentType: "claude-code",
    cwd: "",
    envVars: { ANTHROPIC_API_KEY: "sk-secret value" },
    ...over,
  });

  it.each([
    ["a preset", config({ presetLabel: "Skip Permissions" }), "claude --dangerously-skip-permissions"],
    ["no preset", config({}), "claude"],
    ["an unknown preset", config({ agentType: "goose", presetLabel: "Gone" }), "goose session"],
    ["custom text with quotes and blanks", config({ customCommand: `claude -p "it's  here"` }), `claude -p "it's  here"`],
    ["empty custom text", config({ customCommand: "", presetLabel: undefined }), "claude"],
    [
      "a worker on the channel",
      config({ channels: { tessary: true, discord: false, telegram: false }, channelRole: "worker" }),
      "TESSARY_SESSION=worker-ab12 TESSARY_ROLE=worker claude --dangerously-load-development-channels server:tessary-channel",
    ],
    [
      "Discord without the channel",
      config({ channels: { tessary: false, discord: true, telegram: false } }),
      "claude --channels plugin:discord@claude-plugins-official",
    ],
  ])("with %s is %j and never holds a value", (_, launch, line) => {
    expect(launchLine(launch, "ab12")).toBe(line);
    expect(launchLine(launch, "ab12")).not.toContain("sk-secret");
  });
});

describe("configurations", () => {
  it("keep their keys in the stored order and leave out keys without a value", () => {
    const built = buildConfig(
      form({
        cwd: "/p",
        customMode: true,
        customCommand: "claude --verbose",
        rows: [{ name: " KEY ", value: "v" }, { name: "", value: "lost" }],
        prompt: "hi",
        channels: { tessary: true, discord: false, telegram: true },
        channelRole: "worker",
        name: "  Mine ",
      }),
      "id-1",
    );
    expect(Object.keys(built)).toEqual(["id", "name", "agentType", "cwd", "customCommand", "envVars", "prompt", "channels", "channelRole"]);
    expect(built).toMatchObject({ name: "Mine", envVars: { KEY: "v" }, channels: { tessary: true, discord: false, telegram: true } });

    const plain = buildConfig(form({ presetLabel: "Verbose", channels: { tessary: false, discord: true, telegram: false } }), "id-2");
    expect(Object.keys(plain)).toEqual(["id", "name", "agentType", "cwd", "presetLabel", "envVars", "channels"]);
    expect(plain.name).toBe("Claude Code");
    expect(buildConfig(form({ agentType: "mystery", presetLabel: null }), "id-3").name).toBe("mystery");
    // Custom mode with an empty text keeps the empty command and no preset.
    expect(buildConfig(form({ customMode: true }), "id-4")).toMatchObject({ customCommand: "" });
    expect(buildConfig(form({ customMode: true }), "id-4")).not.toHaveProperty("presetLabel");
    expect(buildConfig(form({}), "x").id).toBe("x");
    expect(buildConfig(form({})).id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    ["", "--verbose", "claude --verbose"],
    ["claude -c", "--model", "claude -c --model sonnet / opus"],
    ["  ", "--max-budget-usd", "claude --max-budget-usd 5.00"],
  ])("add flag %j + %s -> %j", (text, flag, result) => {
    expect(withFlag(text, getAgentDefinition("claude-code")!, flag)).toBe(result);
  });

  it("offer recent directories from the last saved back, without blanks or repeats", () => {
    const list = ["/a", "", "/b", "/a", "/c", "/b"].map((cwd, index) => ({ id: String(index), name: "", agentType: "aider", cwd, envVars: {} }));
    expect(recentDirectories(list)).toEqual(["/b", "/c", "/a"]);
  });

  it.each(["", "not json", "{}", "[1, null, {\"id\": 3}]"])("read %j as an empty list", (text) => {
    expect(readLaunchConfigs(text)).toEqual([]);
  });
});

describe("saving configurations", () => {
  let host: FakeHost;
  let keyring: Map<string, Record<string, string>>;
  beforeEach(() => {
    host = installFakeHost();
    keyring = new Map();
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, agentLaunchConfigs: "not json" }, loaded: true });
    host.respond("update_settings", (args) => {
      const input = args.input as { agentLaunchConfigs: string };
      return { ok: true, value: { ...useSettingsStore.getState().settings, agentLaunchConfigs: input.agentLaunchConfigs } };
    });
    host.respond("store_launch_config_secrets", (args) => {
      keyring.set(String(args.configId), args.values as Record<string, string>);
      return { ok: true, value: null };
    });
    host.respond("read_launch_config_secrets", (args) => ({ ok: true, value: keyring.get(String(args.configId)) ?? {} }));
    host.respond("delete_launch_config_secrets", (args) => {
      keyring.delete(String(args.configId));
      return { ok: true, value: null };
    });
  });
  afterEach(() => host.uninstall());

  const stored = () => useSettingsStore.getState().settings.agentLaunchConfigs;

  it("keeps names in the setting and values in the secret store, and reads them back", async () => {
    const config = buildConfig(form({ rows: [{ name: "ANTHROPIC_API_KEY", value: "sk-ant-123" }, { name: "EMPTY", value: "" }] }), "k1");
    await saveLaunchConfig(config);
    expect(stored()).not.toContain("sk-ant-123");
    expect(JSON.parse(stored())).toEqual([{ id: "k1", name: "Claude Code", agentType: "claude-code", cwd: "", presetLabel: "Default", envVars: { ANTHROPIC_API_KEY: "", EMPTY: "" } }]);
    expect(keyring.get("k1")).toEqual({ ANTHROPIC_API_KEY: "sk-ant-123" });

    const [saved] = readLaunchConfigs();
    expect((await withStoredValues(saved!)).envVars).toEqual({ ANTHROPIC_API_KEY: "sk-ant-123", EMPTY: "" });
    // A value written into the text (an older form) is kept as it is.
    expect((await withStoredValues({ ...saved!, envVars: { ANTHROPIC_API_KEY: "in-text" } })).envVars).toEqual({ ANTHROPIC_API_KEY: "in-text" });

    // Saving again with the same id replaces the entry; deleting removes entry and item.
    await saveLaunchConfig({ ...config, name: "Renamed" });
    expect(readLaunchConfigs().map((entry) => entry.name)).toEqual(["Renamed"]);
    await deleteLaunchConfig("k1");
    expect(readLaunchConfigs()).toEqual([]);
    expect(keyring.has("k1")).toBe(false);
  });

  it.each([
    { name: "1BAD", value: "zzz", launched: false },
    { name: "A-B", value: "y", launched: false },
    { name: " SPACED ", value: "s p", launched: true },
    { name: "GOOD_1", value: "x", launched: true },
  ])("row $name keeps its value through save and load; the shell gets it: $launched", async ({ name, value, launched }) => {
    const config = buildConfig(form({ rows: [{ name, value }] }), "k3");
    await saveLaunchConfig(config);
    const trimmed = name.trim();
    expect(JSON.parse(stored())[0].envVars).toEqual({ [trimmed]: "" });
    const [saved] = readLaunchConfigs();
    const loaded = await withStoredValues(saved!);
    expect(loaded.envVars).toEqual({ [trimmed]: value });
    expect(launchEnvironment(loaded.envVars)).toEqual(launched ? { [trimmed]: value } : {});
  });

  it("stores nothing when the secret store fails", async () => {
    host.fail("store_launch_config_secrets", "Secret Service error: Cannot autolaunch D-Bus without X11 $DISPLAY");
    await expect(saveLaunchConfig(buildConfig(form({ rows: [{ name: "K", value: "v" }] }), "k2"))).rejects.toBe(
      "Secret Service error: Cannot autolaunch D-Bus without X11 $DISPLAY",
    );
    expect(stored()).toBe("not json");
    expect(host.commands()).not.toContain("update_settings");
  });
});
