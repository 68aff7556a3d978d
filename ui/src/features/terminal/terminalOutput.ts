// A session's output into its terminal: handed over per batch of events in bounded pieces (the
// widget draws it at its next frame), an unfinished escape sequence held for the rest; a command
// waiting for the session typed once the shell has spoken; the exit line drawn before the pane goes.
import type { Terminal } from "@xterm/xterm";
import { isDesktopShell, listen, type UnlistenFn } from "../../lib/bridge";
import type { ActivityWatch } from "./activityWatch";
import { OutputFeed } from "./outputFeed";
import { useTerminalStore } from "./terminalStore";
import type { ViewTimers } from "./viewTimers";

const PENDING_COMMAND_DELAY_MS = 350;

export function bindSessionOutput(options: {
  terminal: Terminal;
  sessionId: string;
  watch: ActivityWatch;
  timers: ViewTimers;
  onQueueDepth: (depth: number) => void;
}): () => void {
  const { terminal, sessionId, watch, timers } = options;
  const store = useTerminalStore.getState;
  let disposed = false;
  const feed = new OutputFeed({
    write: (text, parsed) => terminal.write(text, parsed),
    defer: (run) => queueMicrotask(run),
    setTimer: timers.later,
    clearTimer: timers.cancel,
    onHeldTail: (count) => {
      if (count === 1) console.warn("Truncated terminal escape sequence", { sessionId, count });
    },
    onQueueDepth: options.onQueueDepth,
    afterFrame: (run) => requestAnimationFrame(() => run()),
    now: () => performance.now(),
  });
  let sawOutput = false;

  const onOutput = (text: string) => {
    if (disposed) return;
    feed.push(text);
    watch.noteOutput(text.length);
    if (!sawOutput) {
      sawOutput = true;
      timers.later(PENDING_COMMAND_DELAY_MS, () => {
        const pending = store().consumePendingCommand(sessionId);
        if (pending) void store().writeToSession(sessionId, pending);
      });
    }
  };

  const unlisteners: UnlistenFn[] = [];
  const keep = (pending: Promise<UnlistenFn>) =>
    pending.then((unlisten) => (disposed ? unlisten() : unlisteners.push(unlisten)));
  if (isDesktopShell()) {
    void keep(listen<string>(`terminal-output:${sessionId}`, ({ payload }) => onOutput(String(payload))));
    void keep(
      listen<number>(`terminal-exit:${sessionId}`, ({ payload }) => {
        // The pane goes once the line is drawn into the buffer, after all output before it.
        feed.flushAll(`\r\n\u001b[33m[Process exited with code ${Number(payload)}]\u001b[0m\r\n`, () =>
          store().removeSession(sessionId),
        );
      }),
    );
  }

  return () => {
    disposed = true;
    feed.dispose();
    for (const unlisten of unlisteners) unlisten();
  };
}
