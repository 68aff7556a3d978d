import { describe, expect, it } from "vitest";
import {
  AGENT_DEFINITIONS,
  agentAutoApproveFlag,
  agentDisplayName,
  agentEmoji,
  agentResumeCommand,
  defaultLaunchCommand,
  getAgentDefinition,
} from "./agentDefinitions";

describe("the agent table", () => {
  it("has 125 flags, each with a description, and a placeholder exactly when it takes a value", () => {
    const all = AGENT_DEFINITIONS.flatMap((agent) => agent.cliFlags);
    expect(all).toHaveLength(125);
    expect(Object.fromEntries(AGENT_DEFINITIONS.map((agent) => [agent.type, agent.cliFlags.length]))).toEqual({
      "claude-code": 31,
      "codex-cli": 14,
      "gemini-cli": 15,
      aider: 11,
      opencode: 13,
      crush: 10,
      amp: 1,
      "copilot-cli": 20,
      goose: 10,
    });
    for (const flag of all) {
      expect(flag.description, flag.flag).not.toBe("");
      expect(flag.placeholder !== "", flag.flag).toBe(flag.hasValue);
    }
    // No agent lists the same flag twice.
    for (const agent of AGENT_DEFINITIONS) {
      const names = agent.cliFlags.map((flag) => flag.flag);
      expect(new Set(names).size, agent.type).toBe(names.length);
    }
  });

  it("starts each agent's presets with Default running its launch command", () => {
    for (const agent of AGENT_DEFINITIONS) {
      expect(agent.launchPresets[0], agent.type).toEqual({ label: "Default", command: agent.launchCommand });
      for (const preset of agent.launchPresets) expect(preset.command.startsWith(agent.binaryName), preset.command).toBe(true);
    }
    expect(AGENT_DEFINITIONS.flatMap((agent) => agent.launchPresets)).toHaveLength(23);
  });

  it("keeps the JSON placeholders as one shell word", () => {
    const schema = getAgentDefinition("claude-code")!.cliFlags.find((flag) => flag.flag === "--json-schema")!;
    expect(schema.placeholder.startsWith("'{") && schema.placeholder.endsWith("}'")).toBe(true);
    expect(() => JSON.parse(schema.placeholder.slice(1, -1))).not.toThrow();
  });

  it.each([
    ["claude-code", "abc-123", false, "claude --resume abc-123"],
    ["claude-code", "abc-123", true, "claude --resume abc-123 --dangerously-skip-permissions"],
    ["codex-cli", "s1", true, "codex resume s1 --full-auto"],
    ["gemini-cli", "7", false, "gemini -r 7"],
    ["aider", "ignored", true, "aider --yes-always --yes-always"],
    ["amp", "ignored", false, "amp"],
    ["copilot-cli", "it's", false, "copilot --resume 'it'\\''s'"],
    ["goose", "x y", true, "goose session resume 'x y'"],
    ["opencode", "s1", false, undefined],
    ["crush", "s1", true, undefined],
    ["unknown", "s1", false, undefined],
  ])("resumes %s session %j (skip %s) with %j", (type, id, skip, expected) => {
    expect(agentResumeCommand(type, id, skip)).toBe(expected);
  });

  it("answers lookups for a type it does not know with the stated fallbacks", () => {
    expect(agentDisplayName("mystery")).toBe("mystery");
    expect(agentEmoji("mystery")).toBe("🤖");
    expect(agentAutoApproveFlag("mystery")).toBeUndefined();
    expect(agentAutoApproveFlag("opencode")).toBeUndefined();
    expect(agentAutoApproveFlag("gemini-cli")).toBe("-y");
    expect(defaultLaunchCommand("mystery", true)).toBe("");
    expect(defaultLaunchCommand("goose", true)).toBe("goose session");
    expect(defaultLaunchCommand("crush", false)).toBe("crush");
  });
});
