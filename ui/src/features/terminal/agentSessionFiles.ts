// The session file of each pane's running agent, looked up by its working directory (one lookup per
// directory) until found, and recorded on the pane: the spec panel's verification and the agent
// status row read it there. It runs for the whole workspace, whether or not a side panel is open.
import { useEffect } from "react";
import { agentTrackerApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { buildLiveMap, LIVE_MAP_MS } from "../sessions/sessionsModel";
import { useTerminalStore, type SessionActivity } from "./terminalStore";

/** The live session file of an agent in `directory`, or null when the tracker knows none yet. */
export async function lookupLiveSessionFile(agentType: string, directory: string): Promise<string | null> {
  const answer = await agentTrackerApi.getLiveAgentCost(agentType, directory, null);
  return answer && typeof answer.sessionFile === "string" && answer.sessionFile ? answer.sessionFile : null;
}

/** Whether a pane runs an agent whose session file is still unknown (and can be looked up). */
export function awaitsSessionFile(activity: Readonly<Record<string, SessionActivity>>): boolean {
  return Object.values(activity).some(
    (entry) => entry.agentType && entry.agentState !== "completed" && !entry.agentSessionFile && entry.agentCwd,
  );
}

/** Looks up at each change of the panes' activity and every ten seconds while a file is missing. */
export function useAgentSessionFiles(): void {
  const activity = useTerminalStore((state) => state.sessionActivity);
  useEffect(() => {
    if (!isDesktopShell() || !awaitsSessionFile(activity)) return;
    const pass = () =>
      void buildLiveMap(useTerminalStore.getState().sessionActivity, lookupLiveSessionFile, (terminalId, file) =>
        useTerminalStore.getState().setAgentSessionFile(terminalId, file),
      );
    pass();
    const timer = setInterval(pass, LIVE_MAP_MS);
    return () => clearInterval(timer);
  }, [activity]);
}
