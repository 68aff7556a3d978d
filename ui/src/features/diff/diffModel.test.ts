import { describe, expect, it } from "vitest";
import {
  buildRows,
  changeRegions,
  countChanges,
  parseUnifiedDiff,
  regionScrollTop,
  splitLines,
  stepTarget,
  type DiffRow,
  type Step,
} from "./diffModel";

const lines = (n: number, prefix = "line") => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`).join("\n");

describe("parseUnifiedDiff", () => {
  it.each([
    {
      name: "file headers outside hunks are skipped, missing counts are 1",
      text: "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -3 +3 @@\n-old\n+new",
      hunks: [{ oldStart: 3, oldCount: 1, newStart: 3, newCount: 1, changes: [{ type: "remove", content: "old" }, { type: "add", content: "new" }] }],
    },
    {
      name: "a removed '-- x' and an added '++ x' inside a hunk are changes",
      text: "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n--- x\n keep\n+++ x",
      hunks: [
        {
          oldStart: 1,
          oldCount: 2,
          newStart: 1,
          newCount: 2,
          changes: [
            { type: "remove", content: "-- x" },
            { type: "context", content: "keep" },
            { type: "add", content: "++ x" },
          ],
        },
      ],
    },
    {
      name: "the no-newline marker is skipped and the next file's headers do not leak into the hunk",
      text: "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\ndiff --git a/g b/g\nindex 3..4\n--- a/g\n+++ b/g\n@@ -5,0 +6,1 @@\n+added",
      hunks: [
        { oldStart: 1, oldCount: 1, newStart: 1, newCount: 1, changes: [{ type: "remove", content: "a" }, { type: "add", content: "b" }] },
        { oldStart: 5, oldCount: 0, newStart: 6, newCount: 1, changes: [{ type: "add", content: "added" }] },
      ],
    },
    {
      name: "lines before the first hunk are ignored; a context line loses one leading space",
      text: "Binary junk\n+not a change\n@@ -1,2 +1,2 @@\n  indented\n \n",
      hunks: [
        {
          oldStart: 1,
          oldCount: 2,
          newStart: 1,
          newCount: 2,
          changes: [
            { type: "context", content: " indented" },
            { type: "context", content: "" },
          ],
        },
      ],
    },
    { name: "no hunk at all", text: "diff --git a/x b/x\nBinary files differ", hunks: [] },
  ])("$name", ({ text, hunks }) => {
    expect(parseUnifiedDiff(text)).toEqual(hunks);
  });
});

const row = (
  leftNumber: number | null,
  left: string | null,
  rightNumber: number | null,
  right: string | null,
  type: DiffRow["type"],
): DiffRow => ({ leftNumber, left, rightNumber, right, type });

describe("buildRows", () => {
  it("emits the unchanged lines before a hunk that starts at line 10", () => {
    const old = lines(12);
    const next = old.replace("line 10", "line ten");
    const rows = buildRows(old, next, parseUnifiedDiff("@@ -10 +10 @@\n-line 10\n+line ten"));
    expect(rows.slice(0, 9).every((r) => r.type === "unchanged")).toBe(true);
    expect(rows[8]).toEqual(row(9, "line 9", 9, "line 9", "unchanged"));
    expect(rows[9]).toEqual(row(10, "line 10", 10, "line ten", "modified"));
    expect(rows.slice(10)).toEqual([row(11, "line 11", 11, "line 11", "unchanged"), row(12, "line 12", 12, "line 12", "unchanged")]);
  });

  it.each([
    {
      name: "two removes and one add: one modified row and one deleted row",
      old: "a\nb\nc\n",
      next: "x\nc\n",
      diff: "@@ -1,3 +1,2 @@\n-a\n-b\n+x\n c",
      rows: [row(1, "a", 1, "x", "modified"), row(2, "b", null, null, "deleted"), row(3, "c", 2, "c", "unchanged")],
    },
    {
      name: "a deleted file shows only deleted rows",
      old: "one\ntwo",
      next: "",
      diff: "--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-one\n-two",
      rows: [row(1, "one", null, null, "deleted"), row(2, "two", null, null, "deleted")],
    },
    {
      name: "a new file with a final newline has no empty last row",
      old: "",
      next: "x\ny\n",
      diff: "--- /dev/null\n+++ b/f\n@@ -0,0 +1,2 @@\n+x\n+y",
      rows: [row(null, null, 1, "x", "added"), row(null, null, 2, "y", "added")],
    },
    {
      name: "a removed '-- x' line pairs with the added line after it",
      old: "-- x\nkeep",
      next: "++ x\nkeep\n",
      diff: "@@ -1,2 +1,2 @@\n--- x\n+++ x\n keep",
      rows: [row(1, "-- x", 1, "++ x", "modified"), row(2, "keep", 2, "keep", "unchanged")],
    },
    {
      name: "context lines fall back to the diff's text when a side has no such line",
      old: "",
      next: "",
      diff: "@@ -1,1 +1,2 @@\n same\n+more",
      rows: [row(1, "same", 1, "same", "unchanged"), row(null, null, 2, "more", "added")],
    },
  ])("$name", ({ old, next, diff, rows }) => {
    expect(buildRows(old, next, parseUnifiedDiff(diff))).toEqual(rows);
  });
});

describe("counters and regions", () => {
  const rows = [
    row(1, "a", 1, "a", "unchanged"),
    row(2, "b", 2, "B", "modified"),
    row(null, null, 3, "c", "added"),
    row(3, "d", 4, "d", "unchanged"),
    row(4, "e", null, null, "deleted"),
    row(5, "f", null, null, "deleted"),
  ];
  it("counts modified rows on both sides", () => {
    expect(countChanges(rows)).toEqual({ additions: 2, removals: 3 });
  });
  it("marks the first row of each run of changed rows", () => {
    expect(changeRegions(rows)).toEqual([1, 4]);
    expect(changeRegions([row(null, null, 1, "x", "added")])).toEqual([0]);
    expect(changeRegions([])).toEqual([]);
  });
  it("scrolls a region a quarter of the pane below the top, never above 0", () => {
    expect(regionScrollTop(30, 400)).toBe(500);
    expect(regionScrollTop(2, 400)).toBe(0);
  });
  it("splits lines like the core does", () => {
    expect(splitLines("a\r\nb\n")).toEqual(["a", "b"]);
    expect(splitLines("a\n\n")).toEqual(["a", ""]);
    expect(splitLines("")).toEqual([]);
  });
});

const STEPS: { what: string; args: Parameters<typeof stepTarget>; step: Step }[] = [
  { what: "next region of the file", args: ["next", 0, 2, 0, 3], step: { kind: "region", index: 1 } },
  { what: "past the last region: next file", args: ["next", 1, 2, 0, 3], step: { kind: "file", index: 1 } },
  { what: "before the first region: previous file", args: ["prev", 0, 1, 1, 3], step: { kind: "file", index: 0 } },
  { what: "previous region", args: ["prev", 1, 2, 1, 3], step: { kind: "region", index: 0 } },
  { what: "past the last file", args: ["next", 0, 1, 2, 3], step: { kind: "end" } },
  { what: "before the first file", args: ["prev", 0, 1, 0, 3], step: { kind: "end" } },
  { what: "a single file", args: ["next", 0, 1, 0, 1], step: { kind: "end" } },
  { what: "a file not in the list", args: ["next", 0, 1, -1, 3], step: { kind: "end" } },
    { what: "a file without regions moves on", args: ["next", 0, 0, 1, 3], step: { kind: "file", index: 2 } },
];

describe("stepTarget", () => {
  it.each(STEPS)("$what", ({ args, step }) => {
    expect(stepTarget(...args)).toEqual(step);
  });
});
