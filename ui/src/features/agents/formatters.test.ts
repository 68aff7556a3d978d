import { describe, expect, it } from "vitest";
import { formatCost, formatElapsed, formatResetIn, formatTokens, shortModelLabel } from "./formatters";

describe("agent figures", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [12_345, "12.3K"],
    [999_999, "1000.0K"],
    [1_000_000, "1.0M"],
    [2_550_000_000, "2.5B"],
  ])("writes %d tokens as %s", (count, text) => expect(formatTokens(count)).toBe(text));

  it.each([
    [0, "<$0.01"],
    [0.004, "<$0.01"],
    [0.01, "$0.01"],
    [1.235, "$1.24"],
    [42, "$42.00"],
  ])("writes a cost of %d as %s", (usd, text) => expect(formatCost(usd)).toBe(text));

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 0s"],
    [3_599_000, "59m 59s"],
    [3_600_000, "1h 0m"],
    [7_384_000, "2h 3m"],
  ])("writes %d ms elapsed as %s", (ms, text) => expect(formatElapsed(1_000, 1_000 + ms)).toBe(text));

  it.each([
    ["claude-sonnet-4-5-20250929", "sonnet-4-5"],
    ["claude-opus-4-1", "opus-4-1"],
    ["gpt-4o-mini", "4o-mini"],
    ["gpt-4o", "4o"],
    ["gpt-4-turbo", "4-turbo"],
    ["o4-mini", "o4m"],
    ["gpt-5-codex", "gpt-5-codex"],
    [null, "—"],
    ["", "—"],
  ])("labels model %j as %s", (model, label) => expect(shortModelLabel(model)).toBe(label));

  it.each([
    [-300_000, "now"],
    [0, "now"],
    [30_000, "in 0m"],
    [30 * 60_000 + 5_000, "in 30m"],
    [59 * 60_000 + 59_000, "in 59m"],
    [60 * 60_000, "in 1h"],
    [125 * 60_000 + 30_000, "in 2h 5m"],
  ])("writes a reset %d ms ahead as %s", (ahead, text) => {
    const now = Date.UTC(2026, 0, 1, 12);
    expect(formatResetIn(new Date(now + ahead), now)).toBe(text);
    expect(formatResetIn(new Date(now + ahead).toISOString(), now)).toBe(text);
  });
});
