// Figures of the agent dashboard: number formats, model labels, cost shares and the records read
// from the tracker's answers.

export interface ModelUsage {
  model: string | null;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  estimatedCostUsd: number;
}

export interface DailyActivity {
  date: string;
  tokens: number;
}

export interface AgentStats {
  totalSessions: number;
  totalMessages: number;
  totalInputTokens: number;
  totalOutputTokens: number;
  estimatedTotalCostUsd: number;
  dailyActivity: DailyActivity[];
  modelUsage: ModelUsage[];
}

export interface LiveCost {
  estimatedCostUsd: number;
  messageCount: number;
  totalInputTokens: number;
  totalOutputTokens: number;
}

export type Period = 7 | 30 | 90 | null;
export const PERIODS: readonly { days: Period; label: string }[] = [
  { days: 7, label: "7D" },
  { days: 30, label: "30D" },
  { days: 90, label: "90D" },
  { days: null, label: "All" },
];

export const COST_COLOURS = ["#3b82f6", "#22c55e", "#f59e0b", "#a855f7", "#06b6d4", "#ef4444"] as const;

export { formatTokens, formatCost } from "../agents/formatters";
export function chartModelLabel(model: string | null | undefined): string {
  if (!model) return "unknown";
  const name = model.replace(/-20\d{6,}/, "");
  if (name.startsWith("claude-")) return name.slice("claude-".length);
  if (name.startsWith("gpt-")) return `GPT ${name.slice("gpt-".length)}`;
  if (name.startsWith("gemini-")) return `Gemini ${name.slice("gemini-".length)}`;
  return name;
}

/** Each model's whole-percent share of the summed cost; all 0 when the sum is 0. */
export function costShares(models: readonly ModelUsage[]): number[] {
  const total = models.reduce((sum, model) => sum + model.estimatedCostUsd, 0);
  return models.map((model) => (total > 0 ? Math.round((model.estimatedCostUsd / total) * 100) : 0));
}

/** The last 14 activity entries, labelled by month and day. */
export function recentActivity(days: readonly DailyActivity[]): { day: string; tokens: number }[] {
  return days.slice(-14).map((entry) => ({ day: entry.date.slice(5), tokens: entry.tokens }));
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function toStats(value: unknown): AgentStats | null {
  if (!isRecord(value)) return null;
  const list = (key: string) => (Array.isArray(value[key]) ? (value[key] as unknown[]).filter(isRecord) : []);
  return {
    totalSessions: num(value.totalSessions),
    totalMessages: num(value.totalMessages),
    totalInputTokens: num(value.totalInputTokens),
    totalOutputTokens: num(value.totalOutputTokens),
    estimatedTotalCostUsd: num(value.estimatedTotalCostUsd),
    dailyActivity: list("dailyActivity").map((entry) => ({ date: String(entry.date ?? ""), tokens: num(entry.tokens) })),
    modelUsage: list("modelUsage").map((entry) => ({
      model: typeof entry.model === "string" ? entry.model : null,
      inputTokens: num(entry.inputTokens),
      outputTokens: num(entry.outputTokens),
      cacheReadTokens: num(entry.cacheReadTokens),
      estimatedCostUsd: num(entry.estimatedCostUsd),
    })),
  };
}

export function toLiveCost(value: unknown): LiveCost | null {
  if (!isRecord(value)) return null;
  return {
    estimatedCostUsd: num(value.estimatedCostUsd),
    messageCount: num(value.messageCount),
    totalInputTokens: num(value.totalInputTokens),
    totalOutputTokens: num(value.totalOutputTokens),
  };
}
