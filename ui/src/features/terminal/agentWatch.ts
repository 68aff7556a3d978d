// Which agent runs in a session: asked of the core until one is found, then its process watched
// until it ends; the store hears of both.
import { terminalApi } from "../../lib/api";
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
