// The scheduler's state in one window: the owner's schedules, the runs in progress with their live
// output, and the runs past their long-run threshold. Each window keeps its own copy, fed by the
// scheduler's events. Changes build new maps and sets so that every reader redraws.
import { create } from "zustand";
import { isDesktopShell } from "../../lib/bridge";
import { schedulerApi } from "../../lib/api";
import type { JsonRecord } from "../../lib/api/types";

export interface ScheduleSummary extends JsonRecord {
  id: string;
  name: string;
  command: string;
  isEnabled: boolean;
  nextRunAt?: number | null;
}

export interface RunningExecution {
  scheduleId: string;
  /** Epoch milliseconds. */
  startedAt: number;
  /** Output lines in arrival order, joined by line feeds. */
  output: string;
  name?: string;
  command?: string;
}

interface SchedulerState {
  schedules: ScheduleSummary[];
  runningExecutions: Map<string, RunningExecution>;
  longRunningSet: Set<string>;
  isLoading: boolean;
  error: string | null;
  loadSchedules: () => Promise<void>;
  cancelExecution: (scheduleId: string) => Promise<void>;
  setRunningExecution: (scheduleId: string, run: RunningExecution | null) => void;
  appendRunningOutput: (scheduleId: string, stream: string, line: string) => void;
  markLongRunning: (scheduleId: string) => void;
  unmarkLongRunning: (scheduleId: string) => void;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export const useSchedulerStore = create<SchedulerState>((set, get) => ({
  schedules: [],
  runningExecutions: new Map(),
  longRunningSet: new Set(),
  isLoading: false,
  error: null,

  async loadSchedules() {
    if (!isDesktopShell()) return;
    set({ isLoading: true, error: null });
    try {
      const schedules = (await schedulerApi.getAll()) as ScheduleSummary[];
      set({ schedules, isLoading: false });
    } catch (error) {
      set({ error: errorText(error), isLoading: false });
    }
  },

  async cancelExecution(scheduleId) {
    if (!isDesktopShell()) return;
    try {
      await schedulerApi.cancelExecution(scheduleId);
    } catch (error) {
      set({ error: errorText(error) });
    }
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
    const current = get().runningExecutions;
    const run = current.get(scheduleId);
    if (!run) return;
    const next = new Map(current);
    next.set(scheduleId, { ...run, output: run.output === "" ? line : `${run.output}\n${line}` });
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
}));
