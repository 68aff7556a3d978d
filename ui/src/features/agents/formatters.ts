// How the agent views write figures: token counts, costs, elapsed times, model names and the time
// left until a usage limit resets.

/** One decimal with "B", "M" or "K" from a thousand up; below that the whole number. */
export function formatTokens(count: number): string {
  if (count >= 1e9) return `${(count / 1e9).toFixed(1)}B`;
  if (count >= 1e6) return `${(count / 1e6).toFixed(1)}M`;
  if (count >= 1e3) return `${(count / 1e3).toFixed(1)}K`;
  return String(Math.round(count));
}

/** "<$0.01" below a cent (zero included), else dollars with two decimals. */
export function formatCost(usd: number): string {
  if (!(usd >= 0.01)) return "<$0.01";
  return `$${usd.toFixed(2)}`;
}

/** Time since `startMs` at `nowMs`: "42s", "3m 5s", "2h 7m". */
export function formatElapsed(startMs: number, nowMs: number = Date.now()): string {
  const seconds = Math.max(0, Math.floor((nowMs - startMs) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

/** A short label for a model id: no "claude-" prefix, no date suffix, short GPT names; "—" for none. */
export function shortModelLabel(model: string | null | undefined): string {
  if (!model) return "—";
  let label = model.replace(/^claude-/, "").replace(/-20\d+$/, "");
  label = label
    .replace(/^gpt-4o-mini/, "4o-mini")
    .replace(/^gpt-4o/, "4o")
    .replace(/^gpt-4-/, "4-")
    .replace(/^o4-mini/, "o4m");
  return label;
}

/** Time until `resetsAt`: "now" when not ahead, "in 42m", "in 3h", "in 3h 5m". */
export function formatResetIn(resetsAt: Date | string | number, nowMs: number = Date.now()): string {
  const target = resetsAt instanceof Date ? resetsAt.getTime() : new Date(resetsAt).getTime();
  const minutes = Math.floor((target - nowMs) / 60_000);
  if (!(target > nowMs)) return "now";
  if (minutes < 60) return `in ${minutes}m`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `in ${hours}h` : `in ${hours}h ${rest}m`;
}
