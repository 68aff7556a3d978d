// Text search over a terminal buffer by logical line: rows that the terminal soft-wrapped (the
// next row's `isWrapped`) are joined before matching, so a match may run across row ends, and each
// match is mapped back to the cells it covers.
import type { IBuffer, IBufferCell, IBufferLine } from "@xterm/xterm";

/** A match from its first cell (`row`, `col`) to the cell after its last one (`endRow`, `endCol`). */
export interface BufferMatch {
  row: number;
  col: number;
  endRow: number;
  endCol: number;
}

/** The parts of a buffer the search reads (an xterm buffer has them). */
export type SearchableBuffer = Pick<IBuffer, "length" | "getLine" | "getNullCell">;

interface LogicalLine {
  text: string;
  /** The first buffer row of the line. */
  row: number;
  /** Where each row's text starts in `text`; one entry per row. */
  starts: number[];
}

/** Characters drawn in a cell: an empty cell reads as a blank, as the buffer's own text does. */
function cellText(cell: IBufferCell): string {
  return cell.getChars() || " ";
}

/**
 * True when the row's last cell is the blank the terminal leaves when a wide character did not
 * fit and went to the next row: that blank is not part of the text.
 */
function endsWithWidePadding(line: IBufferLine, next: IBufferLine, cell: IBufferCell): boolean {
  const last = line.getCell(line.length - 1, cell);
  if (!last || last.getCode() !== 0 || last.getWidth() !== 1) return false;
  return next.getCell(0, cell)?.getWidth() === 2;
}

/** The logical line that starts at `row` (a row that is not itself a continuation). */
function logicalLineAt(buffer: SearchableBuffer, row: number, cell: IBufferCell): { line: LogicalLine; nextRow: number } {
  const parts: string[] = [];
  const starts: number[] = [];
  let length = 0;
  let y = row;
  // Rows are read only below `length`: past it a full scroll-back answers its first rows again.
  while (y < buffer.length) {
    const line = buffer.getLine(y);
    if (!line) break;
    const next = y + 1 < buffer.length ? buffer.getLine(y + 1) : undefined;
    const wraps = next?.isWrapped === true;
    let text = line.translateToString(!wraps);
    if (wraps && next && endsWithWidePadding(line, next, cell)) text = text.slice(0, -1);
    starts.push(length);
    parts.push(text);
    length += text.length;
    y++;
    if (!wraps) break;
  }
  return { line: { text: parts.join(""), row, starts }, nextRow: Math.max(y, row + 1) };
}

/**
 * The text compared, in lower case, with the index in the original text of every unit of it;
 * `null` when lower-casing kept every position.
 */
function lowered(text: string): { text: string; origin: number[] | null } {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return { text: lower, origin: null };
  const units: string[] = [];
  const origin: number[] = [];
  let at = 0;
  for (const char of text) {
    const piece = char.toLowerCase();
    units.push(piece);
    for (let unit = 0; unit < piece.length; unit++) origin.push(at);
    at += char.length;
  }
  origin.push(at);
  return { text: units.join(""), origin };
}

/** The row of the logical line holding text offset `offset`, and the offset within that row. */
function rowOf(line: LogicalLine, offset: number): { row: number; offset: number } {
  let index = line.starts.length - 1;
  while (index > 0 && (line.starts[index] ?? 0) > offset) index--;
  return { row: line.row + index, offset: offset - (line.starts[index] ?? 0) };
}

/**
 * The cell that holds text offset `offset` of the row (`after`: the cell after that character).
 * Wide characters take two cells; a cell may hold several text units (surrogates, combining marks).
 */
function columnOf(line: IBufferLine, offset: number, after: boolean, cell: IBufferCell): number {
  let consumed = 0;
  let x = 0;
  while (x < line.length) {
    const current = line.getCell(x, cell);
    if (!current) break;
    const width = current.getWidth() || 1;
    const size = cellText(current).length;
    if (consumed + size > offset) return after ? x + width : x;
    consumed += size;
    x += width;
  }
  return x;
}

/**
 * Every occurrence of `needle` in the buffer, compared in lower case, without overlaps, in buffer
 * order. Soft-wrapped rows are one line; a hard line break ends a line.
 */
export function findBufferMatches(buffer: SearchableBuffer, needle: string): BufferMatch[] {
  if (!needle) return [];
  const wanted = needle.toLowerCase();
  const cell = buffer.getNullCell();
  const matches: BufferMatch[] = [];
  // A continuation row at the very top (its start has left the scroll-back) begins a line.
  let row = 0;
  while (row < buffer.length) {
    const { line, nextRow } = logicalLineAt(buffer, row, cell);
    row = nextRow;
    const hay = lowered(line.text);
    for (let at = hay.text.indexOf(wanted); at >= 0; at = hay.text.indexOf(wanted, at + wanted.length)) {
      const start = hay.origin?.[at] ?? at;
      const end = hay.origin?.[at + wanted.length] ?? at + wanted.length;
      const first = rowOf(line, start);
      const last = rowOf(line, end - 1);
      matches.push({
        row: first.row,
        col: columnOf(buffer.getLine(first.row)!, first.offset, false, cell),
        endRow: last.row,
        endCol: columnOf(buffer.getLine(last.row)!, last.offset, true, cell),
      });
    }
  }
  return matches;
}

/**
 * The 1-based number of the match that starts at the cell (`col`, `row`), or of the last match
 * that starts before it; 0 when no match does.
 */
export function matchNumberAt(matches: readonly BufferMatch[], col: number, row: number): number {
  let number = 0;
  for (const match of matches) {
    if (match.row > row || (match.row === row && match.col > col)) break;
    number++;
  }
  return number;
}
