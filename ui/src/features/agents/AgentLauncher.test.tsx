import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import i18n from "../../lib/i18n";
import { useSettingsStore } from "../settings/settingsStore";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useTerminalStore } from "../terminal/terminalStore";
import { AgentLauncher } from "./AgentLauncher";
import { launchAgent, launchSavedConfig, PROMPT_DELAY_MS } from "./launchAgent";
import type { AgentLaunchConfig } from "./launchConfigs";

let host: FakeHost;
let sessionCount = 0;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  sessionCount = 0;
  useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, lastUsedAgentType: "codex-cli", terminalShell: "/bin/zsh" }, loaded: true });
  useTerminalStore.setState({ sessions: [], tabs: [], activeTabId: null, activeSessionId: null, pendingCommands: {}, sessionActivity: {} });
  host.respond("update_settings", (args) => ({ ok: true, value: { ...useSettingsStore.getState().settings, ...(args.input as object) } }));
  host.answer("detect_agent_versions", [{ agentId: "claude-code", installed: true, version: "2.1.90" }]);
  host.answer("check_channel_status", null);
  host.answer("check_channel_plugins", null);
  host.respond("create_terminal_session", () => {
    sessionCount += 1;
    return { ok: true, value: { id: `s${sessionCount}`, name: "zsh", shell: "/bin/zsh", workingDirectory: "/p", status: "running", createdAt: "", shellPid: 10 } };
  });
});
afterEach(() => {
  vi.useRealTimers();
  host.uninstall();
});

async function openDialog(onLaunch = vi.fn(), defaultCwd = "/work/app") {
  const view = await act(async () => render(<AgentLauncher open defaultCwd={defaultCwd} onClose={() => {}} onLaunch={onLaunch} />));
  return { onLaunch, view };
}

describe("the agent launcher", () => {
  it("opens on the last used agent and the default directory, showing installed versions", async () => {
    await openDialog();
    expect(screen.getByTestId("launcher-agent-codex-cli").getAttribute("aria-checked")).toBe("true");
    expect((screen.getByTestId("launcher-cwd") as HTMLInputElement).value).toBe("/work/app");
    expect(screen.getByTestId("launcher-agent-claude-code").textContent).toContain("2.1.90");
    expect(screen.getByTestId("launcher-agent-aider").textContent).toContain("Not installed");
    expect((screen.getByRole("radio", { name: /Default/ }) as HTMLInputElement).checked).toBe(true);
  });

  it("hands a configuration with the typed variable to the workspace and remembers the agent", async () => {
    const { onLaunch } = await openDialog();
    fireEvent.click(screen.getByTestId("launcher-agent-claude-code"));
    fireEvent.click(screen.getByTestId("launcher-custom"));
    fireEvent.click(screen.getByText("--model"));
    expect((screen.getByTestId("launcher-custom-command") as HTMLTextAreaElement).value).toBe("claude --model sonnet / opus");
    fireEvent.change(screen.getByTestId("launcher-env-name-0"), { target: { value: "ANTHROPIC_API_KEY" } });
    fireEvent.change(screen.getByTestId("launcher-env-value-0"), { target: { value: "sk-ant-1" } });
    expect((screen.getByTestId("launcher-env-value-0") as HTMLInputElement).type).toBe("password");
    await act(async () => fireEvent.click(screen.getByTestId("launcher-launch")));
    expect(onLaunch).toHaveBeenCalledWith(
      expect.objectContaining({ agentType: "claude-code", customCommand: "claude --model sonnet / opus", envVars: { ANTHROPIC_API_KEY: "sk-ant-1" } }),
    );
    expect(useSettingsStore.getState().settings.lastUsedAgentType).toBe("claude-code");
    expect(host.commands()).not.toContain("store_launch_config_secrets");
  });

  it("shows the secret store's error, saves nothing and does not launch", async () => {
    host.fail("store_launch_config_secrets", "Secret Service error: The name org.freedesktop.secrets was not provided");
    const { onLaunch } = await openDialog();
    fireEvent.change(screen.getByTestId("launcher-env-name-0"), { target: { value: "OPENAI_API_KEY" } });
    fireEvent.change(screen.getByTestId("launcher-env-value-0"), { target: { value: "sk-o" } });
    fireEvent.click(screen.getByTestId("launcher-save"));
    await act(async () => fireEvent.click(screen.getByTestId("launcher-launch")));
    expect(screen.getByRole("alert").textContent).toBe(
      "Failed to save configuration: Secret Service error: The name org.freedesktop.secrets was not provided",
    );
    expect(useSettingsStore.getState().settings.agentLaunchConfigs).toBe("[]");
    expect(onLaunch).not.toHaveBeenCalled();
  });

  it("loads a saved configuration with its values from the secret store", async () => {
    useSettingsStore.setState({
      settings: {
        ...useSettingsStore.getState().settings,
        agentLaunchConfigs: JSON.stringify([{ id: "k", name: "Review bot", agentType: "gemini-cli", cwd: "/r", presetLabel: "YOLO", envVars: { GOOGLE_API_KEY: "" }, prompt: "go" }]),
      },
    });
    host.answer("read_launch_config_secrets", { GOOGLE_API_KEY: "g-key" });
    await openDialog();
    await act(async () => fireEvent.click(screen.getByText("Review bot")));
    expect(screen.getByTestId("launcher-agent-gemini-cli").getAttribute("aria-checked")).toBe("true");
    expect((screen.getByRole("radio", { name: /YOLO/ }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByTestId("launcher-env-value-0") as HTMLInputElement).value).toBe("g-key");
    expect((screen.getByTestId("launcher-prompt") as HTMLTextAreaElement).value).toBe("go");
    expect((screen.getByTestId("launcher-cwd") as HTMLInputElement).value).toBe("/r");
  });
});

describe("launching", () => {
  const config: AgentLaunchConfig = {
    id: "k",
    name: "x",
    agentType: "claude-code",
    cwd: "/p",
    presetLabel: "Verbose",
    envVars: { ANTHROPIC_API_KEY: "sk-ant-9", "9BAD": "v" },
    prompt: "fix the tests",
  };

  it("puts the variables in the environment, types only the command, and sends the prompt 1500 ms later", async () => {
    vi.useFakeTimers();
    await launchAgent(config);
    const created = host.posted.find((message) => message.cmd === "create_terminal_session")!;
    expect(created.args).toEqual({ shell: "/bin/zsh", cwd: "/p", env: { ANTHROPIC_API_KEY: "sk-ant-9" } });
    expect(useTerminalStore.getState().pendingCommands.s1).toBe("claude --verbose\n");
    expect(host.commands()).not.toContain("write_to_terminal");
    await act(async () => vi.advanceTimersByTime(PROMPT_DELAY_MS - 1));
    expect(host.commands()).not.toContain("write_to_terminal");
    await act(async () => vi.advanceTimersByTime(1));
    expect(host.posted.filter((message) => message.cmd === "write_to_terminal").map((message) => message.args)).toEqual([
      { sessionId: "s1", data: "fix the tests\n" },
    ]);
    expect(JSON.stringify(host.posted.filter((message) => message.cmd !== "create_terminal_session"))).not.toContain("sk-ant-9");
  });

  it("starts a saved configuration with the values of the secret store, and nothing when they cannot be read", async () => {
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, agentLaunchConfigs: JSON.stringify([{ ...config, envVars: { ANTHROPIC_API_KEY: "" }, prompt: undefined }]) } });
    host.answer("read_launch_config_secrets", { ANTHROPIC_API_KEY: "from-keyring" });
    await launchSavedConfig("k");
    expect(host.posted.find((message) => message.cmd === "create_terminal_session")!.args.env).toEqual({ ANTHROPIC_API_KEY: "from-keyring" });

    host.fail("read_launch_config_secrets", "Secret Service error: locked");
    await launchSavedConfig("k");
    expect(host.commands().filter((cmd) => cmd === "create_terminal_session")).toHaveLength(1);
  });
});
