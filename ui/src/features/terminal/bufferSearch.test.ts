import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { findBufferMatches, matchNumberAt, type BufferMatch } from "./bufferSearch";

/** A real terminal of `cols` columns that has drawn `output`. */
async function drawn(cols: number, output: string): Promise<Terminal> {
  const terminal = new Terminal({ cols, rows: 6, scrollback: 100, allowProposedApi: true });
  await new Promise<void>((done) => terminal.write(output, done));
  return terminal;
}

const at = (row: number, col: number, endRow: number, endCol: number): BufferMatch => ({ row, col, endRow, endCol });

describe("findBufferMatches", { timeout: 30_000 }, () => {
  const cases: { name: string; cols: number; output: string; needle: string; want: BufferMatch[] }[] = [
    { name: "within one row", cols: 20, output: "one two\r\nthree two", needle: "two", want: [at(0, 4, 0, 7), at(1, 6, 1, 9)] },
    { name: "across one wrap", cols: 10, output: "abcdefgHELLOworld", needle: "hellowo", want: [at(0, 7, 1, 4)] },
    { name: "across two wraps", cols: 5, output: "xxxABCDEFGHIJyy", needle: "abcdefghij", want: [at(0, 3, 2, 3)] },
    { name: "ending on the last cell of a wrapped row", cols: 5, output: "xxABCdefgh", needle: "abc", want: [at(0, 2, 0, 5)] },
    { name: "starting on the first cell of a continuation row", cols: 5, output: "xxxxxABCzz", needle: "abc", want: [at(1, 0, 1, 3)] },
    { name: "not across a hard line break", cols: 20, output: "abcdefgHEL\r\nLOworld", needle: "hello", want: [] },
    { name: "not across a line break at a full row", cols: 10, output: "abcdefgHEL\r\nLOworld", needle: "hello", want: [] },
    { name: "any case, both ways", cols: 20, output: "Hello HELLO hello", needle: "hELLo", want: [at(0, 0, 0, 5), at(0, 6, 0, 11), at(0, 12, 0, 17)] },
    { name: "no overlaps", cols: 20, output: "aaaaa", needle: "aa", want: [at(0, 0, 0, 2), at(0, 2, 0, 4)] },
    { name: "wide characters in cells", cols: 20, output: "中文 file 名", needle: "file 名", want: [at(0, 5, 0, 12)] },
    // At 9 columns the fifth wide character does not fit: it goes to the next row and the last
    // cell of the first row stays blank, which is not part of the text.
    { name: "a wide character pushed to the next row", cols: 9, output: "中文中文中文", needle: "文中", want: [at(0, 2, 0, 6), at(0, 6, 1, 2)] },
    { name: "after text that grows when lower-cased", cols: 20, output: "\u0130x abc", needle: "abc", want: [at(0, 3, 0, 6)] },
    { name: "an empty needle", cols: 20, output: "abc", needle: "", want: [] },
  ];

  it.each(cases)("$name", async ({ cols, output, needle, want }) => {
    const terminal = await drawn(cols, output);
    expect(findBufferMatches(terminal.buffer.active, needle)).toEqual(want);
    terminal.dispose();
  });

  it("finds a wrapped match whose first row has left the scroll-back", async () => {
    const terminal = new Terminal({ cols: 5, rows: 2, scrollback: 1, allowProposedApi: true });
    await new Promise<void>((done) => terminal.write("aaaaabbbbbcccccNEEDle", done));
    const buffer = terminal.buffer.active;
    expect(buffer.getLine(0)?.isWrapped).toBe(true);
    expect(findBufferMatches(buffer, "needle")).toEqual([at(1, 0, 2, 1)]);
    terminal.dispose();
  });
});

describe("matchNumberAt", () => {
  const matches = [at(0, 4, 0, 7), at(0, 8, 1, 2), at(3, 0, 3, 3)];
  it.each([
    { name: "the first match", col: 4, row: 0, want: 1 },
    { name: "a match that wraps", col: 8, row: 0, want: 2 },
    { name: "a later row", col: 0, row: 3, want: 3 },
    { name: "between matches", col: 5, row: 2, want: 2 },
    { name: "before every match", col: 1, row: 0, want: 0 },
  ])("$name", ({ col, row, want }) => {
    expect(matchNumberAt(matches, col, row)).toBe(want);
  });
});
