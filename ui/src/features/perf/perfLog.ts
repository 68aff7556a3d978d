// Anomalies of the performance monitor: the checks, the per-reason throttle, the list shared by
// every pane of the window, and the grouped writes to the day's log in the data folder.
import { create } from "zustand";
import { appendPerfLog } from "../../lib/host";

export const LOOP_WARN_MS = 33;
export const LOOP_CRITICAL_MS = 100;
export const FPS_LOW = 30;
export const QUEUE_BACKLOG = 10;
export const SAME_REASON_INTERVAL_MS = 5000;
export const MAX_ANOMALIES = 200;
export const LOG_WRITE_DELAY_MS = 3000;
export const LISTED_ANOMALIES = 50;

export interface PerfSnapshot {
  loopLatency: number;
  fps: number;
  queueDepth: number;
  bufferLines: number;
  heapMB: number | null;
}

export interface PerfAnomaly {
  time: string;
  uptimeMin: number;
  snapshot: PerfSnapshot;
  reason: string;
}

/** The reasons a snapshot gives, in check order. */
export function anomalyReasons(snapshot: PerfSnapshot): string[] {
  const reasons: string[] = [];
  if (snapshot.loopLatency >= LOOP_CRITICAL_MS) reasons.push(`loop_critical_${Math.round(snapshot.loopLatency)}ms`);
  else if (snapshot.loopLatency >= LOOP_WARN_MS) reasons.push("loop_warn");
  if (snapshot.fps > 0 && snapshot.fps < FPS_LOW) reasons.push("fps_low");
  if (snapshot.queueDepth >= QUEUE_BACKLOG) reasons.push("queue_backlog");
  return reasons;
}

/** Lets the same reason through at most once per 5 seconds. */
export class ReasonThrottle {
  private readonly last = new Map<string, number>();
  admit(reason: string, nowMs: number): boolean {
    const previous = this.last.get(reason);
    if (previous !== undefined && nowMs - previous < SAME_REASON_INTERVAL_MS) return false;
    this.last.set(reason, nowMs);
    return true;
  }
}

export function logLine(anomaly: PerfAnomaly): string {
  const s = anomaly.snapshot;
  return (
    `[${anomaly.time}] +${anomaly.uptimeMin}min | ${anomaly.reason} | loop=${s.loopLatency}ms fps=${s.fps} ` +
    `queue=${s.queueDepth} buf=${s.bufferLines} heap=${s.heapMB ?? "?"}MB`
  );
}

interface AnomalyState {
  anomalies: PerfAnomaly[];
  clear: () => void;
}

/** The window's anomalies, newest last, at most 200. */
export const usePerfAnomalies = create<AnomalyState>((set) => ({
  anomalies: [],
  clear: () => set({ anomalies: [] }),
}));

let queued: PerfAnomaly[] = [];
let writeTimer: ReturnType<typeof setTimeout> | null = null;

async function writeQueued(): Promise<void> {
  writeTimer = null;
  const batch = queued;
  queued = [];
  if (batch.length === 0) return;
  try {
    await appendPerfLog(batch.map(logLine));
  } catch (error) {
    console.error("[Perf] Failed to write log file:", error);
  }
}

/** Keeps the anomaly in the shared list and queues it for the log (one write per 3 s). */
export function recordAnomaly(anomaly: PerfAnomaly): void {
  usePerfAnomalies.setState((state) => ({ anomalies: [...state.anomalies, anomaly].slice(-MAX_ANOMALIES) }));
  console.warn(`[Perf] ${anomaly.reason} @ ${anomaly.uptimeMin}min`, anomaly.snapshot);
  queued.push(anomaly);
  writeTimer ??= setTimeout(() => void writeQueued(), LOG_WRITE_DELAY_MS);
}

/** Forgets queued writes and the list (tests). */
export function resetPerfLog(): void {
  if (writeTimer) clearTimeout(writeTimer);
  writeTimer = null;
  queued = [];
  usePerfAnomalies.setState({ anomalies: [] });
}

/** Ctrl+Alt+Shift+P switches the monitor (Ctrl+Shift+P is the palette's global hotkey). */
export function isPerfToggle(event: Pick<KeyboardEvent, "ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "code">): boolean {
  return event.ctrlKey && event.altKey && event.shiftKey && !event.metaKey && event.code === "KeyP";
}

export const PERF_TOGGLE_LABEL = "Ctrl+Alt+Shift+P";
