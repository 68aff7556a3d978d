// The agent in a session: which one runs (asked of the core until one is found, then its process
// watched until it ends) and whether it works or waits for the user; the store hears of all of it,
// and the user is told when it starts to wait.
import type { TFunction } from "i18next";
import { terminalApi } from "../../lib/api";
import { toast } from "../../app/toastStore";
import { sendSystemNotification } from "../../app/notifications";
import { useSettingsStore } from "../settings/settingsStore";
import { agentDisplayName } from "../agents/agentDefinitions";
import { ActivityWatch } from "./activityWatch";
import { playAlertSound } from "./alertSound";
import { useTerminalStore, type DetectedAgent } from "./terminalStore";

const FIRST_AGENT_CHECK_MS = 10_000;
const AGENT_CHECK_KNOWN_MS = 5_000;
const AGENT_CHECK_NONE_MS = 10_000;

export function watchAgentProcess(
  sessionId: string,
  agentRef: { current: DetectedAgent | null },
  later: (ms: number, run: () => void) => unknown,
  disposed: () => boolean,
): void {
  const store = useTerminalStore.getState;
  const poll = async (): Promise<number> => {
    const known = agentRef.current;
    if (!known) {
      try {
        const found = await terminalApi.detectSessionAgent(sessionId);
        if (disposed()) return AGENT_CHECK_NONE_MS;
        if (found && typeof found.agentId === "string" && typeof found.pid === "number") {
          const agent: DetectedAgent = {
            agentId: found.agentId,
            pid: found.pid,
            cwd: typeof found.cwd === "string" ? found.cwd : null,
          };
          agentRef.current = agent;
          store().setAgentInfo(sessionId, agent);
          return AGENT_CHECK_KNOWN_MS;
        }
      } catch (error) {
        console.error("[terminal] agent detection error:", error);
      }
      return AGENT_CHECK_NONE_MS;
    }
    try {
      if (await terminalApi.checkProcessAlive(known.pid)) return AGENT_CHECK_KNOWN_MS;
      if (disposed()) return AGENT_CHECK_NONE_MS;
      agentRef.current = null;
      store().setAgentState(sessionId, "completed");
      later(5000, () => store().clearAgentInfo(sessionId));
      return AGENT_CHECK_NONE_MS;
    } catch (error) {
      console.error("[terminal] agent detection error:", error);
      return AGENT_CHECK_KNOWN_MS;
    }
  };
  const schedulePoll = (ms: number) =>
    later(ms, () => {
      void poll().then((next) => {
        if (!disposed()) schedulePoll(next);
      });
    });
  schedulePoll(FIRST_AGENT_CHECK_MS);
}

/** Busy and quiet periods of the session's output, while an agent runs in it, told to the store and the user. */
export function watchAgentActivity(
  sessionId: string,
  agentRef: { current: DetectedAgent | null },
  focusedRef: { current: boolean },
  t: TFunction<"terminal">,
): ActivityWatch {
  const store = useTerminalStore.getState;
  return new ActivityWatch({
    busy: () => {
      if (!agentRef.current) return;
      store().setSessionActivity(sessionId, "active");
      store().setAgentState(sessionId, "running");
    },
    quiet: (first) => {
      const agent = agentRef.current;
      if (!agent || !first) return;
      store().setSessionActivity(sessionId, "waiting");
      store().setAgentState(sessionId, "idle");
      const settings = useSettingsStore.getState().settings;
      if (settings.agentNotifyOnlyBackground && focusedRef.current) return;
      const name = agentDisplayName(agent.agentId);
      if (settings.agentIdleNotification) {
        toast.info(
          t("notice.waiting", { agent: name }),
          { label: t("notice.switch"), onClick: () => store().setActiveSession(sessionId) },
          8000,
        );
      }
      if (settings.agentSystemNotification) void sendSystemNotification("Tessary", t("notice.waitingForInput", { agent: name }));
      if (settings.agentSoundAlert) playAlertSound(settings.agentSoundType);
    },
  });
}
