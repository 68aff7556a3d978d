// How a window reacts to the scheduler's events. The schedules page follows the runs (start, output,
// end with its toast) while it shows; the main window's root handles, on every route, what must not
// be missed: runs waiting for confirmation, the notifications of finished runs and the
// long-running notice.
import { create } from "zustand";
import i18n from "../../lib/i18n";
import { isDesktopShell, listen, type UnlistenFn } from "../../lib/bridge";
import { currentWindow } from "../../lib/host";
import { sendSystemNotification } from "../../app/notifications";
import { toast } from "../../app/toastStore";
import { useSchedulerStore } from "./schedulerStore";

export type Subscription = readonly [event: string, handler: (payload: unknown) => void];

/**
 * Registers the listeners one after another, each once the previous one is in place. The returned
 * function removes those registered; called while registration is under way, it also removes the
 * one that lands next and stops the rest.
 */
export function listenInOrder(subscriptions: readonly Subscription[]): () => void {
  if (!isDesktopShell()) return () => {};
  let stopped = false;
  const unlisteners: UnlistenFn[] = [];
  void (async () => {
    for (const [event, handler] of subscriptions) {
      let unlisten: UnlistenFn;
      try {
        unlisten = await listen(event, ({ payload }) => handler(payload));
      } catch (error) {
        console.error(`Failed to listen to ${event}:`, error);
        return;
      }
      if (stopped) {
        unlisten();
        return;
      }
      unlisteners.push(unlisten);
    }
  })();
  return () => {
    stopped = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}

function field(payload: unknown, key: string): unknown {
  return payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>)[key] : undefined;
}

function text(payload: unknown, key: string): string | null {
  const value = field(payload, key);
  return typeof value === "string" ? value : null;
}

function scheduleName(scheduleId: string): string {
  return useSchedulerStore.getState().schedules.find((s) => s.id === scheduleId)?.name ?? "Schedule";
}

// ---- the runs, as every store follows them

// Output lines wait here and reach the store together, at most every OUTPUT_FLUSH_MS: a run that
// prints thousands of lines a second redraws its views a few times a second, not once per line.
export const OUTPUT_FLUSH_MS = 50;
const pendingOutput = new Map<string, string[]>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;

/** Hands the waiting output lines to the store now. */
export function flushOutput(): void {
  if (flushTimer !== null) {
    clearTimeout(flushTimer);
    flushTimer = null;
  }
  if (pendingOutput.size === 0) return;
  const batches = [...pendingOutput];
  pendingOutput.clear();
  const store = useSchedulerStore.getState();
  for (const [scheduleId, lines] of batches) store.appendRunningOutputLines(scheduleId, lines);
}

export function onScheduleStarted(payload: unknown): void {
  const scheduleId = text(payload, "scheduleId");
  if (!scheduleId) return;
  flushOutput(); // lines of an earlier run go to that run
  const startedAt = field(payload, "startedAt");
  useSchedulerStore.getState().setRunningExecution(scheduleId, {
    scheduleId,
    startedAt: typeof startedAt === "number" ? startedAt : Date.now(),
    output: "",
    ...(text(payload, "name") !== null ? { name: text(payload, "name")! } : {}),
    ...(text(payload, "command") !== null ? { command: text(payload, "command")! } : {}),
  });
}

export function onScheduleOutput(payload: unknown): void {
  const scheduleId = text(payload, "scheduleId");
  const line = text(payload, "line");
  if (!scheduleId || line === null) return;
  const waiting = pendingOutput.get(scheduleId);
  if (waiting) waiting.push(line);
  else pendingOutput.set(scheduleId, [line]);
  flushTimer ??= setTimeout(flushOutput, OUTPUT_FLUSH_MS);
}

/** The end of a run: the running entry and the long-run mark go, the schedules reload. */
export function onScheduleEnded(scheduleId: string): void {
  flushOutput();
  const store = useSchedulerStore.getState();
  store.setRunningExecution(scheduleId, null);
  store.unmarkLongRunning(scheduleId);
  void store.loadSchedules();
}

/** The schedules page's reaction to "schedule-executed": a toast, then the store as above. */
export function onScheduleExecuted(payload: unknown): void {
  const scheduleId = text(payload, "scheduleId");
  if (!scheduleId) return;
  const t = i18n.getFixedT(null, "scheduler");
  const name = scheduleName(scheduleId);
  const status = text(payload, "status") ?? "";
  if (status === "success") toast.success(t("page.runCompleted", { name, duration: field(payload, "duration") ?? 0 }));
  else if (status === "cancelled") toast.success(t("page.runStopped", { name }));
  else toast.error(t("page.runEnded", { name, status }));
  onScheduleEnded(scheduleId);
  const selected = useSchedulerStore.getState().selectedScheduleId;
  if (selected !== null) void useSchedulerStore.getState().loadExecutions(selected);
}

export const PAGE_SUBSCRIPTIONS: readonly Subscription[] = [
  ["schedule-started", onScheduleStarted],
  ["schedule-output", onScheduleOutput],
  ["schedule-executed", onScheduleExecuted],
];

// ---- what the main window handles on every route

export interface PendingConfirmation {
  scheduleId: string;
  name: string;
  command: string;
}

interface ConfirmationState {
  /** Runs waiting for an answer, oldest first; one per schedule. */
  pending: PendingConfirmation[];
  add: (confirmation: PendingConfirmation) => void;
  remove: (scheduleId: string) => void;
}

export const useConfirmationStore = create<ConfirmationState>((set, get) => ({
  pending: [],
  add(confirmation) {
    const others = get().pending.filter((p) => p.scheduleId !== confirmation.scheduleId);
    set({ pending: [...others, confirmation] });
  },
  remove(scheduleId) {
    set({ pending: get().pending.filter((p) => p.scheduleId !== scheduleId) });
  },
}));

export function onConfirmRequired(payload: unknown): void {
  const scheduleId = text(payload, "scheduleId");
  if (!scheduleId) return;
  useConfirmationStore.getState().add({
    scheduleId,
    name: text(payload, "name") ?? scheduleName(scheduleId),
    command: text(payload, "command") ?? "",
  });
  // The run is skipped unanswered after 30 s: a hidden main window comes forward to ask.
  void currentWindow
    .show()
    .then(() => currentWindow.focus())
    .catch((error: unknown) => console.error("Failed to show the window for a confirmation:", error));
}

export function onScheduleNotification(payload: unknown): void {
  const title = text(payload, "title");
  if (title === null) return;
  void sendSystemNotification(title, text(payload, "body") ?? "");
}

/** Minutes of a long-run threshold as the notice writes them: rounded, halves upward. */
export function longRunMinutes(thresholdSeconds: number): number {
  return Math.floor(thresholdSeconds / 60 + 0.5);
}

export function onLongRunning(payload: unknown): void {
  const scheduleId = text(payload, "scheduleId");
  if (!scheduleId) return;
  const store = useSchedulerStore.getState();
  if (store.longRunningSet.has(scheduleId)) return;
  store.markLongRunning(scheduleId);
  const schedule = store.schedules.find((s) => s.id === scheduleId);
  const threshold = field(payload, "thresholdSeconds");
  const t = i18n.getFixedT(null, "scheduler");
  void sendSystemNotification(
    t("tray.longRunningNotificationTitle", {
      name: schedule?.name ?? "Schedule",
      minutes: longRunMinutes(typeof threshold === "number" ? threshold : 0),
    }),
    t("tray.longRunningNotificationBody", { multiplier: schedule?.longRunMultiplier ?? 2 }),
  );
}

export const WINDOW_SUBSCRIPTIONS: readonly Subscription[] = [
  ["schedule-long-running", onLongRunning],
  ["schedule-confirm-required", onConfirmRequired],
  ["schedule-notification", onScheduleNotification],
];
