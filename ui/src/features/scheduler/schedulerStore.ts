// The scheduler's state in one window: the owner's schedules, the executions of the schedule the
// schedules page has selected, the runs in progress with their live output, and the runs past their
// long-run threshold. Each window keeps its own copy, fed by the scheduler's events. Changes build
// new maps and sets so that every reader redraws; a reload keeps every record (and list) that did
// not change, so that views drawn from them are not drawn again. A failed operation keeps its text
// in `error` and answers null; the views show that text where the user acted.
import { create } from "zustand";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { schedulerApi } from "../../lib/api";
import type { JsonRecord, ScheduleExecution, ScheduledCommand } from "../../lib/api/types";

export type { ScheduleExecution, ScheduledCommand };
/** What the menu-bar panel reads of a schedule. */
export type ScheduleSummary = ScheduledCommand;

/** The newest part of a run's live output that a window keeps (in UTF-16 units, about 1 MiB). */
export const LIVE_OUTPUT_LIMIT = 1 << 20;
// Trimming cuts a little more than needed so that a flood does not trim on every line.
const LIVE_OUTPUT_SLACK = 64 * 1024;
/** The newest part of the output a live view draws (laying out a megabyte per batch of lines would stall the page). */
export const LIVE_TAIL_CHARS = 32 * 1024;

export interface RunningExecution {
  scheduleId: string;
  /** Epoch milliseconds. */
  startedAt: number;
  /** Output lines in arrival order, joined by line feeds: the newest LIVE_OUTPUT_LIMIT of them. */
  output: string;
  /** Whole lines dropped from the front of `output` to keep it within the limit. */
  droppedLines?: number;
  /** Lines in `output` (kept beside it so that views need not count a megabyte). */
  lineCount?: number;
  /**
   * The newest whole lines of `output` within LIVE_TAIL_CHARS, kept up as lines arrive: reading
   * them out of the megabyte would copy all of it on every batch.
   */
  tail?: string;
  name?: string;
  command?: string;
}

interface SchedulerState {
  schedules: ScheduledCommand[];
  selectedScheduleId: string | null;
  executions: ScheduleExecution[];
  runningExecutions: Map<string, RunningExecution>;
  longRunningSet: Set<string>;
  isLoading: boolean;
  error: string | null;
  loadSchedules: () => Promise<void>;
  createSchedule: (input: JsonRecord) => Promise<ScheduledCommand | null>;
  updateSchedule: (id: string, input: JsonRecord) => Promise<ScheduledCommand | null>;
  /** Answers whether the schedule was deleted. */
  deleteSchedule: (id: string) => Promise<boolean>;
  toggleSchedule: (id: string) => Promise<ScheduledCommand | null>;
  runNow: (id: string) => Promise<ScheduleExecution | null>;
  cancelExecution: (scheduleId: string) => Promise<void>;
  loadExecutions: (scheduleId: string) => Promise<void>;
  /** Answers whether the history was cleared. */
  clearExecutions: (scheduleId: string) => Promise<boolean>;
  setSelectedSchedule: (id: string | null) => void;
  reconcileRunningState: () => Promise<void>;
  setRunningExecution: (scheduleId: string, run: RunningExecution | null) => void;
  appendRunningOutput: (scheduleId: string, stream: string, line: string) => void;
  /** Appends several lines at once (one change of the map). */
  appendRunningOutputLines: (scheduleId: string, lines: readonly string[]) => void;
  markLongRunning: (scheduleId: string) => void;
  unmarkLongRunning: (scheduleId: string) => void;
}

/**
 * Appends one line to a run's output, dropping whole lines from the front once the text passes the
 * limit (plus some slack, so that a flood trims once per many lines).
 */
export function appendLine(run: RunningExecution, line: string, limit = LIVE_OUTPUT_LIMIT): RunningExecution {
  return appendLines(run, [line], limit);
}

/** Lines of a text joined by line feeds: one more than its line feeds. */
export function countLines(text: string): number {
  let count = 1;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/**
 * appendLine for several lines in one step. Each text is one line or several joined by line feeds
 * (as one output event carries them).
 */
export function appendLines(run: RunningExecution, lines: readonly string[], limit = LIVE_OUTPUT_LIMIT): RunningExecution {
  if (lines.length === 0) return run;
  const added = lines.join("\n");
  const empty = run.output === "" && !run.droppedLines;
  let output = empty ? added : `${run.output}\n${added}`;
  let lineCount = (empty ? 0 : (run.lineCount ?? countLines(run.output))) + countLines(added);
  let dropped = run.droppedLines ?? 0;
  if (output.length > limit + Math.min(LIVE_OUTPUT_SLACK, limit)) {
    // Start at the first line that begins within the newest `limit`; a single line longer than
    // that keeps only its end.
    const from = output.length - limit;
    const lineEnd = output.indexOf("\n", from - 1);
    const keepFrom = lineEnd === -1 ? from : lineEnd + 1;
    const cut = countLines(output.slice(0, keepFrom)) - 1; // the line feeds before keepFrom
    dropped += cut;
    lineCount -= cut;
    output = output.slice(keepFrom);
  }
  const tail = newestLines(empty || run.tail === undefined ? output : `${run.tail}\n${added}`, Math.min(LIVE_TAIL_CHARS, limit));
  const next: RunningExecution = { ...run, output, lineCount, tail };
  if (dropped > 0) next.droppedLines = dropped;
  return next;
}

/** The newest whole lines of a text within `limit` (a single longer line: its end). */
export function newestLines(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const lineEnd = text.indexOf("\n", text.length - limit - 1);
  return text.slice(lineEnd === -1 ? text.length - limit : lineEnd + 1);
}

/** Whether two values read from the core (texts, numbers, booleans, null, lists and records of them) are equal. */
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((value, index) => sameData(value, b[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.hasOwn(right, key) && sameData(left[key], right[key]));
}

/**
 * The freshly read records, each equal to one already held replaced by that one, or the held list
 * itself when nothing changed at all.
 */
export function keepUnchanged<T extends { id: string }>(held: readonly T[], fresh: T[]): T[] {
  const byId = new Map(held.map((record) => [record.id, record]));
  let changed = held.length !== fresh.length;
  const merged = fresh.map((record, index) => {
    const old = byId.get(record.id);
    const kept = old !== undefined && sameData(old, record) ? old : record;
    if (kept !== held[index]) changed = true;
    return kept;
  });
  return changed ? merged : (held as T[]);
}

/**
 * Runs `load` at most once at a time: asked again while it runs, it runs once more after (what is
 * on its way may predate the change that asked), and every ask meanwhile shares that one run.
 */
function oneAtATime(load: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let following: Promise<void> | null = null;
  const start = (): Promise<void> => {
    running = load().finally(() => {
      running = null;
    });
    return running;
  };
  return () => {
    if (running === null) return start();
    following ??= running.then(() => {
      following = null;
      return start();
    });
    return following;
  };
}

export const useSchedulerStore = create<SchedulerState>((set, get) => {
  /** Runs a command-calling operation: nothing outside the shell, the failure's text into `error`. */
  async function attempt<T>(operation: () => Promise<T>): Promise<T | null> {
    if (!isDesktopShell()) return null;
    try {
      return await operation();
    } catch (error) {
      set({ error: errorText(error) });
      return null;
    }
  }

  const replaceSchedule = (schedule: ScheduledCommand) =>
    set({ schedules: get().schedules.map((s) => (s.id === schedule.id ? schedule : s)) });

  const loadSchedules = oneAtATime(async () => {
    if (!isDesktopShell()) return;
    set({ isLoading: true, error: null });
    try {
      const schedules = keepUnchanged(get().schedules, await schedulerApi.getAll());
      set({ schedules, isLoading: false });
    } catch (error) {
      set({ error: errorText(error), isLoading: false });
    }
  });

  // One loader per schedule whose history was asked for.
  const executionLoaders = new Map<string, () => Promise<void>>();

  return {
    schedules: [],
    selectedScheduleId: null,
    executions: [],
    runningExecutions: new Map(),
    longRunningSet: new Set(),
    isLoading: false,
    error: null,

    loadSchedules,

    createSchedule: (input) =>
      attempt(async () => {
        const created = await schedulerApi.create(input);
        set({ schedules: [created, ...get().schedules] });
        return created;
      }),

    updateSchedule: (id, input) =>
      attempt(async () => {
        const updated = await schedulerApi.update(id, input);
        replaceSchedule(updated);
        return updated;
      }),

    async deleteSchedule(id) {
      const done = await attempt(async () => {
        await schedulerApi.delete(id);
        const selected = get().selectedScheduleId === id;
        set({
          schedules: get().schedules.filter((s) => s.id !== id),
          ...(selected ? { selectedScheduleId: null, executions: [] } : {}),
        });
        return true;
      });
      return done === true;
    },

    toggleSchedule: (id) =>
      attempt(async () => {
        const toggled = await schedulerApi.toggle(id);
        replaceSchedule(toggled);
        return toggled;
      }),

    runNow: (id) =>
      attempt(async () => {
        const execution = await schedulerApi.runNow(id);
        if (get().selectedScheduleId === id) await get().loadExecutions(id);
        await get().loadSchedules();
        return execution;
      }),

    async cancelExecution(scheduleId) {
      await attempt(() => schedulerApi.cancelExecution(scheduleId));
    },

    loadExecutions(scheduleId) {
      let loader = executionLoaders.get(scheduleId);
      if (!loader) {
        loader = oneAtATime(async () => {
          await attempt(async () => {
            const executions = await schedulerApi.getExecutions(scheduleId);
            // A selection made while the answer was on its way wins.
            if (get().selectedScheduleId === scheduleId) set({ executions: keepUnchanged(get().executions, executions) });
          });
        });
        executionLoaders.set(scheduleId, loader);
      }
      return loader();
    },

    async clearExecutions(scheduleId) {
      const done = await attempt(async () => {
        await schedulerApi.clearExecutions(scheduleId);
        set({ executions: [] });
        return true;
      });
      return done === true;
    },

    setSelectedSchedule(id) {
      set({ selectedScheduleId: id, executions: [] });
      if (id !== null) void get().loadExecutions(id);
    },

    async reconcileRunningState() {
      if (!isDesktopShell()) return;
      let ids: string[];
      try {
        ids = await schedulerApi.getRunningScheduleIds();
      } catch {
        return;
      }
      const live = new Set(ids);
      const current = get().runningExecutions;
      const ended = [...current.keys()].filter((id) => !live.has(id));
      if (ended.length === 0) return;
      const next = new Map(current);
      for (const id of ended) next.delete(id);
      set({ runningExecutions: next });
    },

    setRunningExecution(scheduleId, run) {
      const current = get().runningExecutions;
      if (!run && !current.has(scheduleId)) return;
      const next = new Map(current);
      if (run) next.set(scheduleId, run);
      else next.delete(scheduleId);
      set({ runningExecutions: next });
    },

    appendRunningOutput(scheduleId, _stream, line) {
      get().appendRunningOutputLines(scheduleId, [line]);
    },

    appendRunningOutputLines(scheduleId, lines) {
      const current = get().runningExecutions;
      const run = current.get(scheduleId);
      if (!run || lines.length === 0) return;
      const next = new Map(current);
      next.set(scheduleId, appendLines(run, lines));
      set({ runningExecutions: next });
    },

    markLongRunning(scheduleId) {
      const current = get().longRunningSet;
      if (current.has(scheduleId)) return;
      set({ longRunningSet: new Set(current).add(scheduleId) });
    },

    unmarkLongRunning(scheduleId) {
      const current = get().longRunningSet;
      if (!current.has(scheduleId)) return;
      const next = new Set(current);
      next.delete(scheduleId);
      set({ longRunningSet: next });
    },
  };
});
