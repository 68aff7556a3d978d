// The cron builder's reading and writing of a five-field expression: each field is "every",
// an interval or a list of chosen values; the presets; the values each field editor offers.

export type FieldMode = "every" | "interval" | "specific";

export interface FieldValue {
  mode: FieldMode;
  interval: number;
  values: number[];
}

export type CronFieldId = "minute" | "hour" | "day" | "month" | "weekday";

export interface CronFieldSpec {
  id: CronFieldId;
  /** The largest value, also the interval control's maximum. */
  max: number;
  /** Values offered in specific mode (the minute adds any other chosen minute). */
  offered: number[];
  labels?: readonly string[];
  labelBase?: number;
}

const range = (from: number, to: number, step = 1) =>
  Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

export const CRON_FIELDS: readonly CronFieldSpec[] = [
  { id: "minute", max: 59, offered: range(0, 55, 5) },
  { id: "hour", max: 23, offered: range(0, 23) },
  { id: "day", max: 31, offered: range(1, 31) },
  {
    id: "month",
    max: 12,
    offered: range(1, 12),
    labels: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
    labelBase: 1,
  },
  // The scheduler counts days of the week 1 = Sunday to 7 = Saturday, also in five-field expressions.
  { id: "weekday", max: 7, offered: range(1, 7), labels: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"], labelBase: 1 },
];

export const CRON_PRESETS: ReadonlyArray<readonly [key: string, expression: string]> = [
  ["presetEvery5Min", "*/5 * * * *"],
  ["presetEveryHour", "0 * * * *"],
  ["presetDaily9", "0 9 * * *"],
  ["presetEveryMonday", "0 9 * * 2"],
];

/** Five fields of the expression: extra fields dropped, missing ones "*". */
export function splitCron(expression: string): string[] {
  const parts = expression.trim().split(/\s+/).filter((part) => part !== "");
  return Array.from({ length: 5 }, (_, i) => parts[i] ?? "*");
}

const WHOLE = /^\d+$/;

export function readField(text: string): FieldValue {
  if (text === "*") return { mode: "every", interval: 1, values: [] };
  if (text.startsWith("*/")) {
    const n = Number.parseInt(text.slice(2), 10);
    return { mode: "interval", interval: Number.isNaN(n) ? 1 : n, values: [] };
  }
  const values = new Set<number>();
  for (const part of text.split(",")) {
    const dash = part.indexOf("-");
    if (dash > 0) {
      const [a, b] = [part.slice(0, dash), part.slice(dash + 1)];
      if (!WHOLE.test(a) || !WHOLE.test(b)) continue;
      for (let v = Number(a); v <= Number(b); v++) values.add(v);
    } else if (WHOLE.test(part)) {
      values.add(Number(part));
    }
  }
  return { mode: "specific", interval: 1, values: [...values].sort((x, y) => x - y) };
}

export function writeField(value: FieldValue): string {
  if (value.mode === "every") return "*";
  if (value.mode === "interval") return `*/${value.interval}`;
  if (value.values.length === 0) return "*";
  return [...value.values].sort((a, b) => a - b).join(",");
}

/** The interval as typed: a whole number, anything below 1 or not a number being 1. */
export function clampInterval(typed: string): number {
  const n = Number.parseInt(typed, 10);
  return Number.isNaN(n) || n < 1 ? 1 : n;
}

/** The values a field's specific mode offers: its list plus any other value already chosen. */
export function offeredValues(spec: CronFieldSpec, chosen: readonly number[]): number[] {
  if (spec.id !== "minute") return spec.offered;
  const all = new Set([...spec.offered, ...chosen.filter((v) => v >= 0 && v <= spec.max)]);
  return [...all].sort((a, b) => a - b);
}

/** The expression with one field replaced; all five fields joined by single blanks. */
export function replaceField(expression: string, index: number, text: string): string {
  const fields = splitCron(expression);
  fields[index] = text;
  return fields.join(" ");
}

export function toggleValue(values: readonly number[], value: number): number[] {
  return values.includes(value) ? values.filter((v) => v !== value) : [...values, value].sort((a, b) => a - b);
}
