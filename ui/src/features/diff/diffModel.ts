// The diff window's model: unified diff text into hunks, hunks and the two texts into side-by-side
// rows, the header's counters, the change regions, and where "next" and "previous" lead.

export type ChangeType = "add" | "remove" | "context";

export interface DiffChange {
  type: ChangeType;
  /** The line without its leading sign. */
  content: string;
}

export interface DiffHunk {
  oldStart: number;
  oldCount: number;
  newStart: number;
  newCount: number;
  changes: DiffChange[];
}

export type RowType = "unchanged" | "modified" | "added" | "deleted";

export interface DiffRow {
  leftNumber: number | null;
  left: string | null;
  rightNumber: number | null;
  right: string | null;
  type: RowType;
}

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

/** Lines split at "\n", a "\r" before it removed; a final "\n" makes no empty last line. */
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines.map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
}

/**
 * Reads the hunks of a unified diff. Inside a hunk its lines are counted against the hunk's old and
 * new counts, so a removed "-- x" or an added "++ x" stays a change; once both counts are used up,
 * every line up to the next hunk header (file headers, "diff ", "index ") is skipped.
 */
export function parseUnifiedDiff(text: string): DiffHunk[] {
  const hunks: DiffHunk[] = [];
  let current: DiffHunk | null = null;
  let oldLeft = 0;
  let newLeft = 0;
  for (const line of text.split("\n")) {
    const header = HUNK_HEADER.exec(line);
    if (header) {
      current = {
        oldStart: Number(header[1]),
        oldCount: header[2] === undefined ? 1 : Number(header[2]),
        newStart: Number(header[3]),
        newCount: header[4] === undefined ? 1 : Number(header[4]),
        changes: [],
      };
      hunks.push(current);
      oldLeft = current.oldCount;
      newLeft = current.newCount;
      continue;
    }
    if (current === null || (oldLeft <= 0 && newLeft <= 0)) continue;
    if (line.startsWith("\\")) continue;
    if (line.startsWith("+")) {
      current.changes.push({ type: "add", content: line.slice(1) });
      newLeft -= 1;
    } else if (line.startsWith("-")) {
      current.changes.push({ type: "remove", content: line.slice(1) });
      oldLeft -= 1;
    } else {
      current.changes.push({ type: "context", content: line.startsWith(" ") ? line.slice(1) : line });
      oldLeft -= 1;
      newLeft -= 1;
    }
  }
  return hunks;
}

/** The side-by-side rows of the old and new texts with the hunks between them. */
export function buildRows(oldText: string, newText: string, hunks: DiffHunk[]): DiffRow[] {
  const oldLines = splitLines(oldText);
  const newLines = splitLines(newText);
  const rows: DiffRow[] = [];
  let a = 0;
  let o = 0;
  const unchanged = (left: string, right: string) => {
    rows.push({ leftNumber: a + 1, left, rightNumber: o + 1, right, type: "unchanged" });
    a += 1;
    o += 1;
  };
  for (const hunk of hunks) {
    while (a < hunk.oldStart - 1 && o < hunk.newStart - 1) unchanged(oldLines[a] ?? "", newLines[o] ?? "");
    const changes = hunk.changes;
    let i = 0;
    while (i < changes.length) {
      const change = changes[i]!;
      if (change.type === "context") {
        unchanged(oldLines[a] ?? change.content, newLines[o] ?? change.content);
        i += 1;
        continue;
      }
      const removes: string[] = [];
      const adds: string[] = [];
      while (i < changes.length && changes[i]!.type === "remove") removes.push(changes[i++]!.content);
      while (i < changes.length && changes[i]!.type === "add") adds.push(changes[i++]!.content);
      for (let k = 0; k < Math.max(removes.length, adds.length); k += 1) {
        const left = k < removes.length ? removes[k]! : null;
        const right = k < adds.length ? adds[k]! : null;
        rows.push({
          leftNumber: left === null ? null : a + 1,
          left,
          rightNumber: right === null ? null : o + 1,
          right,
          type: left !== null && right !== null ? "modified" : right !== null ? "added" : "deleted",
        });
        if (left !== null) a += 1;
        if (right !== null) o += 1;
      }
    }
  }
  while (a < oldLines.length && o < newLines.length) unchanged(oldLines[a]!, newLines[o]!);
  for (; a < oldLines.length; a += 1) {
    rows.push({ leftNumber: a + 1, left: oldLines[a]!, rightNumber: null, right: null, type: "deleted" });
  }
  for (; o < newLines.length; o += 1) {
    rows.push({ leftNumber: null, left: null, rightNumber: o + 1, right: newLines[o]!, type: "added" });
  }
  return rows;
}

export function countChanges(rows: DiffRow[]): { additions: number; removals: number } {
  let additions = 0;
  let removals = 0;
  for (const row of rows) {
    if (row.type === "added" || row.type === "modified") additions += 1;
    if (row.type === "deleted" || row.type === "modified") removals += 1;
  }
  return { additions, removals };
}

/** The index of the first row of each run of changed rows. */
export function changeRegions(rows: DiffRow[]): number[] {
  const regions: number[] = [];
  rows.forEach((row, index) => {
    if (row.type !== "unchanged" && (index === 0 || rows[index - 1]!.type === "unchanged")) regions.push(index);
  });
  return regions;
}

export type Direction = "prev" | "next";

export type Step = { kind: "region"; index: number } | { kind: "file"; index: number } | { kind: "end" };

/**
 * Where a step leads: the neighbouring region of this file, else the neighbouring file when the
 * list holds more than one file and this one is not at that end, else nowhere.
 */
export function stepTarget(
  direction: Direction,
  region: number,
  regionCount: number,
  fileIndex: number,
  fileCount: number,
): Step {
  const nextRegion = direction === "next" ? region + 1 : region - 1;
  if (regionCount > 0 && nextRegion >= 0 && nextRegion < regionCount) return { kind: "region", index: nextRegion };
  const nextFile = direction === "next" ? fileIndex + 1 : fileIndex - 1;
  if (fileCount > 1 && fileIndex >= 0 && nextFile >= 0 && nextFile < fileCount) return { kind: "file", index: nextFile };
  return { kind: "end" };
}

/** Where a pane scrolls to show a region's first row a quarter of the pane below its top. */
export function regionScrollTop(rowIndex: number, paneHeight: number, rowHeight = 20): number {
  return Math.max(0, rowIndex * rowHeight - paneHeight / 4);
}
