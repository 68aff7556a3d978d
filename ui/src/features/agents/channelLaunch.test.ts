import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import {
  NO_CHANNELS,
  channelLayoutLines,
  isChannelReady,
  randomChannelId,
  withChannels,
  type ChannelLayoutConfig,
} from "./channelLaunch";

const layout = (over: Partial<ChannelLayoutConfig>): ChannelLayoutConfig => ({
  cwd: "",
  workerCount: 1,
  autoApprove: false,
  enableDiscord: false,
  enableTelegram: false,
  supervisorRole: "",
  workerRoles: [],
  ...over,
});

describe("channel launch lines", () => {
  it.each([
    [NO_CHANNELS, "claude"],
    [{ ...NO_CHANNELS, tessary: true }, "TESSARY_SESSION=supervisor-ab12 TESSARY_ROLE=supervisor claude --dangerously-load-development-channels server:tessary-channel"],
    [
      { tessary: true, discord: true, telegram: true, role: "worker" as const },
      "TESSARY_SESSION=worker-ab12 TESSARY_ROLE=worker claude --dangerously-load-development-channels server:tessary-channel --channels plugin:discord@claude-plugins-official --channels plugin:telegram@claude-plugins-official",
    ],
    [{ ...NO_CHANNELS, telegram: true }, "claude --channels plugin:telegram@claude-plugins-official"],
  ])("joins %j to a single launch", (selection, line) => {
    expect(withChannels("claude", selection, "ab12")).toBe(line);
  });

  it("draws ids of four base-36 characters", () => {
    expect(randomChannelId(4, () => 0)).toBe("0000");
    expect(randomChannelId(4, () => 0.9999)).toBe("zzzz");
    expect(randomChannelId()).toMatch(/^[0-9a-z]{4}$/);
  });

  it("gives three workers with auto-approve only the development channel, the supervisor both plug-ins", () => {
    const lines = channelLayoutLines(
      layout({ workerCount: 3, autoApprove: true, enableDiscord: true, enableTelegram: true, workerRoles: ["coder", "", "tester"] }),
      "k9x2",
    );
    expect(lines.map((entry) => entry.channelName)).toEqual(["supervisor-k9x2", "worker-1-k9x2", "worker-2-k9x2", "worker-3-k9x2"]);
    expect(lines[0]!.line).toBe(
      "TESSARY_SESSION=supervisor-k9x2 TESSARY_ROLE=supervisor claude --dangerously-load-development-channels server:tessary-channel --channels plugin:discord@claude-plugins-official --channels plugin:telegram@claude-plugins-official --dangerously-skip-permissions\n",
    );
    expect(lines[1]!.line).toBe(
      "TESSARY_SESSION=worker-1-k9x2 TESSARY_ROLE=worker TESSARY_ROLE_DESC='coder' claude --dangerously-load-development-channels server:tessary-channel --dangerously-skip-permissions\n",
    );
    expect(lines[2]!.line).toBe(
      "TESSARY_SESSION=worker-2-k9x2 TESSARY_ROLE=worker claude --dangerously-load-development-channels server:tessary-channel --dangerously-skip-permissions\n",
    );
    for (const entry of lines.slice(1)) expect(entry.line).not.toContain("plugin:");
  });

  it("hands a role with quotes, blanks and a dollar to the shell unchanged", () => {
    const role = `Don't run "rm -rf" or $(echo boom); be careful`;
    const supervisor = channelLayoutLines(layout({ supervisorRole: role }), "id00")[0]!;
    // Let a real shell read the variable assignment and print the description back.
    const assignment = supervisor.line.slice(0, supervisor.line.indexOf(" claude "));
    const printed = execFileSync("sh", ["-c", `${assignment} sh -c 'printf %s "$TESSARY_ROLE_DESC"'`], { encoding: "utf8" });
    expect(printed).toBe(role);
  });

  it("is ready only when Bun, a new enough Claude Code and the registered server are all there", () => {
    const ready = { bunInstalled: true, bunVersion: "1.2", claudeInstalled: true, claudeVersion: "2.1.90", claudeVersionOk: true, installedInClaude: true };
    expect(isChannelReady(ready)).toBe(true);
    expect(isChannelReady(null)).toBe(false);
    for (const key of ["bunInstalled", "claudeInstalled", "claudeVersionOk", "installedInClaude"] as const)
      expect(isChannelReady({ ...ready, [key]: false }), key).toBe(false);
  });
});
