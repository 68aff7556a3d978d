// Starting a launch configuration in a new terminal session: the variables go into the shell's
// environment, the launch line becomes the session's pending command, and the first prompt
// follows once the agent has had time to start.
import { terminalApi } from "../../lib/api";
import { errorText } from "../../lib/bridge";
import i18n from "../../lib/i18n";
import { toast } from "../../app/toastStore";
import { useSettingsStore } from "../settings/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { launchEnvironment, launchLine, readLaunchConfigs, withStoredValues, type AgentLaunchConfig } from "./launchConfigs";

export const PROMPT_DELAY_MS = 1500;

export async function launchAgent(config: AgentLaunchConfig): Promise<void> {
  const shell = useSettingsStore.getState().settings.terminalShell || undefined;
  const session = await useTerminalStore
    .getState()
    .createSession(shell, config.cwd || undefined, undefined, launchEnvironment(config.envVars));
  // A failed creation was reported by the store.
  if (!session) return;
  useTerminalStore.getState().setPendingCommand(session.id, `${launchLine(config)}\n`);
  useSettingsStore
    .getState()
    .updateSettings({ lastUsedAgentType: config.agentType })
    .catch((failure: unknown) => console.error("[agent] failed to store the last agent:", failure));
  const prompt = config.prompt ?? "";
  if (prompt.trim() === "") return;
  setTimeout(() => {
    terminalApi
      .writeToTerminal(session.id, `${prompt}\n`)
      .catch((failure: unknown) => console.error("[terminal] Failed to write prompt to session:", failure));
  }, PROMPT_DELAY_MS);
}

/** Starts a saved configuration by id, with its values from the secret store. */
export async function launchSavedConfig(id: string): Promise<void> {
  const config = readLaunchConfigs().find((candidate) => candidate.id === id);
  if (!config) return;
  let complete: AgentLaunchConfig;
  try {
    complete = await withStoredValues(config);
  } catch (failure) {
    toast.error(i18n.t("launcher.readFailed", { ns: "terminal", error: errorText(failure) }));
    return;
  }
  await launchAgent(complete);
}
