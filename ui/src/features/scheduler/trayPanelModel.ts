// What the menu-bar panel derives from the scheduler store: the upcoming list, the last output
// lines of a run, the elapsed time and the next-run time as the panel writes them.
import type { RunningExecution, ScheduleSummary } from "./schedulerStore";

export const UPCOMING_SHOWN = 3;

/** Enabled schedules with a next run that are not running, soonest first, at most `limit`. */
export function upcomingSchedules(
  schedules: ScheduleSummary[],
  running: Map<string, RunningExecution>,
  limit = UPCOMING_SHOWN,
): ScheduleSummary[] {
  return schedules
    .filter((s) => s.isEnabled && typeof s.nextRunAt === "number" && !running.has(s.id))
    .sort((a, b) => (a.nextRunAt as number) - (b.nextRunAt as number))
    .slice(0, limit);
}

/** The last `count` non-empty lines of a run's output. */
export function lastOutputLines(output: string, count = 2): string[] {
  // Read from the end: the output can be a megabyte and is read again on every batch of lines.
  const found: string[] = [];
  if (count <= 0) return found;
  for (let end = output.length; ; ) {
    const start = end === 0 ? -1 : output.lastIndexOf("\n", end - 1);
    const line = output.slice(start + 1, end);
    if (line.trim() !== "") found.unshift(line);
    if (start < 0 || found.length === count) return found;
    end = start;
  }
}

/** Whole seconds since the start as MM:SS; minutes are not wrapped into hours. */
export function formatElapsed(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}

/** HH:MM for a run today, else the short weekday and HH:MM, in local time. */
export function formatNextRun(at: number, now: number, locale?: string): string {
  const when = new Date(at);
  const today = new Date(now);
  const pad = (n: number) => String(n).padStart(2, "0");
  const time = `${pad(when.getHours())}:${pad(when.getMinutes())}`;
  const sameDay =
    when.getFullYear() === today.getFullYear() &&
    when.getMonth() === today.getMonth() &&
    when.getDate() === today.getDate();
  if (sameDay) return time;
  return `${when.toLocaleDateString(locale, { weekday: "short" })} ${time}`;
}
