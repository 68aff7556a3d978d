// Text the workspace's tools type into the terminal: into the current session, or into a new
// session once its shell is ready; paths as single shell words.
import { useSettingsStore } from "../settings/settingsStore";
import { shellQuote } from "./shellText";
import { currentSessionId, useTerminalStore } from "./terminalStore";

export function shellSetting(): string | undefined {
  return useSettingsStore.getState().settings.terminalShell || undefined;
}

/** The current session when the store still holds it. */
function liveCurrentSession(): string | null {
  const store = useTerminalStore.getState();
  const current = currentSessionId(store);
  return current && store.sessions.some((session) => session.id === current) ? current : null;
}

/** "Run in Terminal": into the current session, else into a new one once it is ready. */
export async function runInTerminal(text: string): Promise<void> {
  const store = useTerminalStore.getState();
  const current = liveCurrentSession();
  if (current) {
    store.setActiveSession(current);
    await store.writeToSession(current, text);
    return;
  }
  const session = await store.createSession(shellSetting());
  if (!session) throw useTerminalStore.getState().error ?? "Failed to create terminal";
  useTerminalStore.getState().setActiveSession(session.id);
  useTerminalStore.getState().setPendingCommand(session.id, text);
}

/** Writes the text into the current session as it is (no line feed); nothing without one. */
export async function writeToCurrentSession(text: string): Promise<void> {
  const current = liveCurrentSession();
  if (current) await useTerminalStore.getState().writeToSession(current, text);
}

/** The line that makes the shell change to the folder. */
export function cdLine(folder: string): string {
  return `cd ${shellQuote(folder)}\n`;
}
