import { describe, expect, it, vi } from "vitest";
import { AGENT_DEFINITIONS } from "../agents/agentDefinitions";
import {
  CRON_FIELDS,
  CRON_PRESETS,
  clampInterval,
  offeredValues,
  readField,
  replaceField,
  splitCron,
  toggleValue,
  writeField,
} from "./cronFields";
import { applyTemplate, envRowsFromJson, formFromSchedule, NEW_FORM, scheduleInput } from "./formModel";
import { longRunMinutes } from "./schedulerEvents";
import { appendLine, appendLines, countLines, type RunningExecution, type ScheduledCommand } from "./schedulerStore";
import { LIVE_TAIL_CHARS, liveTail } from "./RunHistory";
import { describeCron, formatDate, formatDateTime, formatDuration, listSections, nextRunText, outputFileName } from "./scheduleModel";

function schedule(id: string, extra: Partial<ScheduledCommand> = {}): ScheduledCommand {
  return { id, name: id, command: `echo ${id}`, isEnabled: true, cronExpression: "0 * * * *", ...extra };
}

describe("list sections", () => {
  it("groups by flow in order of first member, roots before chain targets, ungrouped last", () => {
    const schedules = [
      schedule("Report", { flowGroupId: "g2" }),
      schedule("Notify", { flowGroupId: "g1" }), // a target, listed before its roots
      schedule("Loose"),
      schedule("Backup", { flowGroupId: "g1", onSuccessScheduleId: "Notify" }),
      schedule("Cleanup", { flowGroupId: "g1", onFailureScheduleId: "Notify" }),
      // Links to a schedule of another group do not make it a target here.
      schedule("Archive", { flowGroupId: "g2", onSuccessScheduleId: "Backup" }),
    ];
    const sections = listSections(schedules);
    expect(sections.map((s) => [s.flowGroupId, s.headingName])).toEqual([
      ["g2", "Report"],
      ["g1", "Backup"],
      [null, null],
    ]);
    expect(sections[1]!.items.map((i) => [i.schedule.id, i.isChainTarget])).toEqual([
      ["Backup", false],
      ["Cleanup", false],
      ["Notify", true],
    ]);
    expect(sections[0]!.items.every((i) => !i.isChainTarget)).toBe(true);
  });

  it("does not count a schedule linking to itself as a chain target", () => {
    const [section] = listSections([schedule("Self", { flowGroupId: "g", onSuccessScheduleId: "Self" })]);
    expect(section!.items[0]!.isChainTarget).toBe(false);
  });
});

describe("next-run text", () => {
  const now = 1_000_000_000_000;
  it.each([
    [null, { kind: "none" }],
    [now - 5 * 60_000, { kind: "soon" }],
    [now + 59_999, { kind: "soon" }],
    [now + 59 * 60_000 + 40_000, { kind: "minutes", value: 60 }],
    [now + 23 * 3_600_000 + 40 * 60_000, { kind: "hours", value: 24 }],
    [now + 86_400_000, { kind: "date", at: now + 86_400_000 }],
  ])("at %s", (at, expected) => {
    expect(nextRunText(at, now)).toEqual(expected);
  });
});

describe("long-running minutes", () => {
  it.each([
    [150, 3],
    [89, 1],
    [90, 2],
    [29, 0],
  ])("%i s → %i min", (seconds, minutes) => {
    expect(longRunMinutes(seconds)).toBe(minutes);
  });
});

describe("cron fields", () => {
  it.each(["*", "*/15", "5", "1,2,3", "0,30"])("reads and writes %s back unchanged", (text) => {
    expect(writeField(readField(text))).toBe(text);
  });

  it.each([
    ["*/x", { mode: "interval", interval: 1, values: [] }],
    ["1-3,7,x,9-8", { mode: "specific", interval: 1, values: [1, 2, 3, 7] }],
    ["5,1,5", { mode: "specific", interval: 1, values: [1, 5] }],
  ])("reads %s", (text, expected) => {
    expect(readField(text)).toEqual(expected);
  });

  it("turns the range 1-5 plus Saturday (7, as the scheduler counts) into a list", () => {
    const weekday = readField(splitCron("0 9 * * 1-5")[4]!);
    const written = writeField({ ...weekday, values: toggleValue(weekday.values, 7) });
    expect(replaceField("0 9 * * 1-5", 4, written)).toBe("0 9 * * 1,2,3,4,5,7");
  });

  it("writes an empty choice as every", () => {
    expect(writeField({ mode: "specific", interval: 1, values: [] })).toBe("*");
  });

  it("drops a sixth field and fills missing ones when a field changes", () => {
    expect(replaceField("*/5 * * * * 2030", 1, "3")).toBe("*/5 3 * * *");
    expect(replaceField("  0   9 ", 2, "1")).toBe("0 9 1 * *");
  });

  it("offers a chosen minute outside the steps of five", () => {
    expect(offeredValues(CRON_FIELDS[0]!, [7]).slice(0, 4)).toEqual([0, 5, 7, 10]);
    expect(offeredValues(CRON_FIELDS[4]!, [])).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it.each([
    ["0", 1],
    ["-4", 1],
    ["abc", 1],
    ["", 1],
    ["7", 7],
    ["120", 120],
  ])("clamps the interval %s to %i", (typed, value) => {
    expect(clampInterval(typed)).toBe(value);
  });

  it("describes what it can read, with the scheduler's days of the week, and nothing else", () => {
    expect(describeCron("0 9 * * 2")).toBe("At 09:00 AM, only on Monday");
    expect(describeCron("0 9 * * 1")).toBe("At 09:00 AM, only on Sunday");
    expect(describeCron("0 9 * * 0")).toBeNull();
    const monday = CRON_PRESETS.find(([key]) => key === "presetEveryMonday")![1];
    expect(describeCron(monday)).toBe("At 09:00 AM, only on Monday");
    expect(describeCron("61 * * * *")).toBeNull();
    expect(describeCron("not cron")).toBeNull();
  });
});

describe("form payloads", () => {
  const stored = schedule("s1", {
    conditionCommand: "test -f /tmp/x",
    conditionTimeoutSeconds: 12,
    failurePattern: "FAILED",
    failurePatternIsRegex: true,
    envVars: '{"A":"1","B":"2"}',
    timezone: "Asia/Tokyo",
    onSuccessScheduleId: "s2",
  });

  it("sends an emptied pre-check, pattern and link as empty texts and no rows as an empty object", () => {
    const values = { ...formFromSchedule(stored), conditionCommand: "", failurePattern: "", envRows: [], onSuccessScheduleId: "" };
    const input = scheduleInput(values, true);
    expect(input).toMatchObject({ conditionCommand: "", failurePattern: "", envVars: "{}", onSuccessScheduleId: "", onFailureScheduleId: "" });
    expect(input).not.toHaveProperty("conditionTimeoutSeconds");
    expect(input).not.toHaveProperty("failurePatternIsRegex");
  });

  it("leaves unset optional keys out of a create", () => {
    const input = scheduleInput({ ...NEW_FORM, name: "n", command: "c" }, false);
    for (const key of ["timezone", "envVars", "conditionCommand", "onSuccessScheduleId", "onFailureScheduleId", "failurePattern"]) {
      expect(input).not.toHaveProperty(key);
    }
    expect(input).toMatchObject({ workingDirectory: "~", cronExpression: "*/5 * * * *", timeoutMode: "total", timeoutSeconds: 300, notifyOnFailure: true, notifyOnSuccess: false });
  });

  it("keeps rows with a key, later rows winning, and sends texts untrimmed", () => {
    const input = scheduleInput(
      {
        ...NEW_FORM,
        name: " n ",
        command: "c",
        envRows: [
          { key: "A", value: "1" },
          { key: "", value: "ignored" },
          { key: "A", value: "2" },
          { key: "KEY", value: "" },
        ],
      },
      false,
    );
    expect(input.name).toBe(" n ");
    expect(input.envVars).toBe('{"A":"2","KEY":""}');
  });

  it("reads stored variables in their order and unreadable ones as none", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(envRowsFromJson('{"B":"2","A":"1"}')).toEqual([
      { key: "B", value: "2" },
      { key: "A", value: "1" },
    ]);
    expect(envRowsFromJson("{not json")).toEqual([]);
  });
});

describe("agent templates", () => {
  const claude = AGENT_DEFINITIONS.find((a) => a.type === "claude-code")!;
  const [review, report] = claude.scheduleTemplates!;

  it("names an empty form, adds the key row once and renames only a template's name", () => {
    const first = applyTemplate(NEW_FORM, false, claude, review!);
    expect(first.name).toBe("Claude Code - Code Review");
    expect(first.envRows).toEqual([{ key: "ANTHROPIC_API_KEY", value: "" }]);
    const second = applyTemplate(first, true, claude, report!);
    expect(second.name).toBe("Claude Code - Daily Report");
    expect(second.envRows).toHaveLength(1);
    const typed = applyTemplate({ ...second, name: "Mine" }, false, claude, review!);
    expect(typed.name).toBe("Mine");
    expect(typed.command).toBe(review!.command);
  });
});

describe("run history texts", () => {
  it.each([
    [999, "999ms"],
    [1000, "1.0s"],
    [59_999, "60.0s"],
    [60_000, "1.0m"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  // The formatters are kept per language: switching back and forth must not reuse another's.
  it.each(["en", "de", "ja", "zh-TW", "en", "fr", "ko", "de"])("writes times in %s as toLocaleString does", (language) => {
    for (const at of [0, new Date(2026, 0, 2, 3, 4, 5).getTime(), new Date(2031, 11, 31, 23, 59, 59).getTime(), NaN]) {
      expect(formatDateTime(at, language)).toBe(new Date(at).toLocaleString(language));
      expect(formatDate(at, language)).toBe(new Date(at).toLocaleDateString(language));
    }
  });

  it("proposes a safe file name from the schedule's name and the local start time", () => {
    const at = new Date(2026, 2, 5, 7, 4, 9).getTime();
    expect(outputFileName("a/b: c", "stdout", at)).toBe("a_b_ c-stdout-2026-03-05_070409.txt");
    expect(outputFileName('x\\*?"<>|', "stderr", at)).toBe("x_______-stderr-2026-03-05_070409.txt");
    expect(outputFileName(null, "stdout", at)).toBe("output-stdout-2026-03-05_070409.txt");
  });
});

describe("live output cap", () => {
  const start: RunningExecution = { scheduleId: "s", startedAt: 0, output: "" };

  it("joins lines without a leading line feed", () => {
    expect(appendLine(appendLine(start, "a"), "b").output).toBe("a\nb");
  });

  it("keeps the newest whole lines within the limit and counts the dropped ones", () => {
    let run = start;
    for (let i = 0; i < 1000; i++) run = appendLine(run, `line ${String(i).padStart(4, "0")}`, 1000);
    expect(run.output.length).toBeLessThanOrEqual(1000 + 1000);
    const lines = run.output.split("\n");
    expect(lines.at(-1)).toBe("line 0999");
    expect(lines[0]).toMatch(/^line \d{4}$/);
    expect(run.droppedLines! + lines.length).toBe(1000);
    expect(run.lineCount).toBe(lines.length);
  });

  // One output event carries one line or several joined by line feeds, in any grouping.
  it.each([
    ["one line each", [1]],
    ["pairs and single lines", [2, 1, 3]],
    ["groups larger than the limit", [150, 7, 400]],
  ])("events of several lines (%s) are counted line by line", (_name, sizes) => {
    const lines = Array.from({ length: 1200 }, (_, i) => (i % 13 === 0 ? "" : `line ${i}`));
    const all = lines.join("\n");
    let run = start;
    let at = 0;
    for (let turn = 0; at < lines.length; turn++) {
      // Two events per store update, as the page hands them on.
      const texts: string[] = [];
      for (const size of [sizes[turn % sizes.length]!, sizes[(turn + 1) % sizes.length]!]) {
        if (at >= lines.length) break;
        texts.push(lines.slice(at, at + size).join("\n"));
        at = Math.min(at + size, lines.length);
      }
      run = appendLines(run, texts, 1000);
      const kept = lines.slice(0, at).join("\n");
      expect(kept.endsWith(run.output)).toBe(true);
      expect(run.lineCount).toBe(countLines(run.output));
      expect((run.droppedLines ?? 0) + run.lineCount!).toBe(at);
    }
    expect(all.endsWith(run.output)).toBe(true);
  });

  it("keeps only the end of one line longer than the limit", () => {
    const run = appendLine(appendLine(start, "x".repeat(10)), "y".repeat(5000), 100);
    expect(run.output).toBe("y".repeat(100));
    expect(run.droppedLines).toBe(1);
    expect(run.lineCount).toBe(1);
  });
});

describe("live tail", () => {
  it("shows the newest whole lines and counts the ones before them, dropped or not shown", () => {
    const output = Array.from({ length: 100 }, (_, i) => `line ${String(i).padStart(3, "0")}`).join("\n");
    const { shown, hiddenLines } = liveTail({ scheduleId: "s", startedAt: 0, output, droppedLines: 7 }, 50);
    expect(shown.split("\n")).toEqual(["line 095", "line 096", "line 097", "line 098", "line 099"]);
    expect(hiddenLines).toBe(7 + 95);
    expect(liveTail({ scheduleId: "s", startedAt: 0, output: "a\nb" })).toEqual({ shown: "a\nb", hiddenLines: 0 });
  });

  // The tail is kept up batch by batch; it must show what reading it out of the whole output shows.
  it.each([
    ["many short lines in small batches", () => Array.from({ length: 40 }, (_, b) => Array.from({ length: 300 }, (_, i) => `${b}:${i}`))],
    ["batches larger than the tail", () => Array.from({ length: 6 }, (_, b) => Array.from({ length: 9000 }, (_, i) => `batch ${b} line ${i}`))],
    ["a line longer than the tail, then short ones", () => [["a", "b"], ["x".repeat(LIVE_TAIL_CHARS + 500)], ["c", "d"], ["y".repeat(LIVE_TAIL_CHARS * 2)]]],
  ])("a tail kept up from %s equals the one read from the output", (_name, batches) => {
    let run: RunningExecution = { scheduleId: "s", startedAt: 0, output: "" };
    for (const lines of batches()) {
      run = appendLines(run, lines);
      const whole = liveTail({ ...run, tail: undefined });
      expect(liveTail(run)).toEqual(whole);
    }
    expect(run.output.length).toBeGreaterThan(LIVE_TAIL_CHARS);
  });
});
