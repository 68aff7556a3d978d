// What the schedules page derives from the store: the list's sections by flow, the next-run text,
// the cron sentence, and the run history's durations and file names.
import cronstrue from "cronstrue";
import type { ScheduledCommand } from "./schedulerStore";

export interface ListItem {
  schedule: ScheduledCommand;
  /** The target of another schedule's chain link within its flow. */
  isChainTarget: boolean;
}

export interface ListSection {
  /** The flow group's id; null for the schedules without one. */
  flowGroupId: string | null;
  /** The name the heading shows: the first schedule of the ordered group. */
  headingName: string | null;
  items: ListItem[];
}

/**
 * Sections in the store's order: one per flow group (in the order of its first member), roots
 * before chain targets, then one section of the schedules without a group.
 */
export function listSections(schedules: readonly ScheduledCommand[]): ListSection[] {
  const groups = new Map<string, ScheduledCommand[]>();
  const ungrouped: ScheduledCommand[] = [];
  for (const schedule of schedules) {
    const group = schedule.flowGroupId;
    if (!group) {
      ungrouped.push(schedule);
      continue;
    }
    const members = groups.get(group);
    if (members) members.push(schedule);
    else groups.set(group, [schedule]);
  }
  const sections: ListSection[] = [];
  for (const [flowGroupId, members] of groups) {
    const targets = new Set<string>();
    for (const member of members) {
      if (member.onSuccessScheduleId) targets.add(member.onSuccessScheduleId);
      if (member.onFailureScheduleId) targets.add(member.onFailureScheduleId);
    }
    // A schedule linking to itself is not "another" schedule's target.
    const isTarget = (member: ScheduledCommand) =>
      targets.has(member.id) &&
      members.some((other) => other.id !== member.id && (other.onSuccessScheduleId === member.id || other.onFailureScheduleId === member.id));
    const roots = members.filter((m) => !isTarget(m)).map((schedule) => ({ schedule, isChainTarget: false }));
    const chained = members.filter(isTarget).map((schedule) => ({ schedule, isChainTarget: true }));
    const items = [...roots, ...chained];
    sections.push({ flowGroupId, headingName: items[0]!.schedule.name, items });
  }
  if (ungrouped.length > 0) {
    sections.push({
      flowGroupId: null,
      headingName: null,
      items: ungrouped.map((schedule) => ({ schedule, isChainTarget: false })),
    });
  }
  return sections;
}

/**
 * The list's sections as one run of rows, as the windowed list draws them: before every section
 * but the first a gap, then a group's heading, then its items.
 */
export type ListRow = { section: ListSection; key: string } & (
  | { kind: "gap" }
  | { kind: "heading" }
  | { kind: "item"; item: ListItem }
);

export function listRows(sections: readonly ListSection[]): ListRow[] {
  const rows: ListRow[] = [];
  sections.forEach((section, index) => {
    const name = section.flowGroupId ?? "";
    if (index > 0) rows.push({ section, key: `gap:${name}`, kind: "gap" });
    if (section.headingName !== null) rows.push({ section, key: `heading:${name}`, kind: "heading" });
    for (const item of section.items) rows.push({ section, key: item.schedule.id, kind: "item", item });
  });
  return rows;
}

export type NextRunText =
  | { kind: "none" }
  | { kind: "soon" }
  | { kind: "minutes"; value: number }
  | { kind: "hours"; value: number }
  | { kind: "date"; at: number };

/** How far away the next run is, in the unit the list shows. */
export function nextRunText(nextRunAt: number | null | undefined, now: number): NextRunText {
  if (typeof nextRunAt !== "number") return { kind: "none" };
  const ahead = nextRunAt - now;
  if (ahead < 60_000) return { kind: "soon" };
  if (ahead < 3_600_000) return { kind: "minutes", value: Math.round(ahead / 60_000) };
  if (ahead < 86_400_000) return { kind: "hours", value: Math.round(ahead / 3_600_000) };
  return { kind: "date", at: nextRunAt };
}

/**
 * The expression as an English sentence, or null when it cannot be read. Days of the week are
 * read as the scheduler reads them: 1 = Sunday to 7 = Saturday.
 */
export function describeCron(expression: string): string | null {
  let sentence = cronSentences.get(expression);
  if (sentence === undefined) {
    try {
      sentence = cronstrue.toString(expression, { throwExceptionOnParseError: true, dayOfWeekStartIndexZero: false });
    } catch {
      sentence = null;
    }
    if (cronSentences.size >= CRON_SENTENCES_KEPT) cronSentences.clear();
    cronSentences.set(expression, sentence);
  }
  return sentence;
}

// Sentences already made, by expression: a list of thousands of schedules shares a few dozen
// expressions, and each item drawn (again, as the list scrolls) would read its expression anew.
const CRON_SENTENCES_KEPT = 1000;
const cronSentences = new Map<string, string | null>();

// One formatter per language and kind, made once: toLocaleString makes one per call, which is dear
// beside everything else a history row costs.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const DATE_PARTS: Intl.DateTimeFormatOptions = { year: "numeric", month: "numeric", day: "numeric" };
const DATE_TIME_PARTS: Intl.DateTimeFormatOptions = { ...DATE_PARTS, hour: "numeric", minute: "numeric", second: "numeric" };

function formatted(kind: "date" | "dateTime", at: number, language: string): string {
  if (!Number.isFinite(at)) return new Date(at).toLocaleString(language); // "Invalid Date"
  const key = `${kind} ${language}`;
  let format = dateFormats.get(key);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(language, kind === "date" ? DATE_PARTS : DATE_TIME_PARTS);
    dateFormats.set(key, format);
  }
  return format.format(at);
}

/** The moment as `new Date(at).toLocaleString(language)` writes it. */
export function formatDateTime(at: number, language: string): string {
  return formatted("dateTime", at, language);
}

/** The day as `new Date(at).toLocaleDateString(language)` writes it. */
export function formatDate(at: number, language: string): string {
  return formatted("date", at, language);
}

/** 999 → "999ms", 1,000 → "1.0s", 60,000 → "1.0m". */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  return `${(ms / 60_000).toFixed(1)}m`;
}

/** The schedule's name made safe as a file-name prefix, or "output". */
export function outputFilePrefix(name: string | null | undefined): string {
  return name ? name.replace(/[/\\:*?"<>|]/g, "_") : "output";
}

/** The proposed name of a saved output: prefix-stream-YYYY-MM-DD_HHMMSS.txt in local time. */
export function outputFileName(name: string | null | undefined, stream: "stdout" | "stderr", startedAt: number): string {
  const at = new Date(startedAt);
  const two = (n: number) => String(n).padStart(2, "0");
  const date = `${String(at.getFullYear()).padStart(4, "0")}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  const time = `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  return `${outputFilePrefix(name)}-${stream}-${date}_${time}.txt`;
}

export type StatusTone = "success" | "failure" | "warning" | "retrying" | "skipped" | "other";

export function statusTone(status: string): StatusTone {
  switch (status) {
    case "success":
      return "success";
    case "failed":
    case "killed":
      return "failure";
    case "timeout":
    case "cancelled":
      return "warning";
    case "retrying":
      return "retrying";
    case "skipped":
      return "skipped";
    default:
      return "other";
  }
}

export type TriggerKind = "manual" | "mcp" | "chain" | "scheduled";

export function triggerKind(source: string | null | undefined): TriggerKind {
  return source === "manual" || source === "mcp" || source === "chain" ? source : "scheduled";
}
