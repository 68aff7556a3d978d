// Reads a list command's reply text into rows without holding the page for long. A long answer is
// cut into pieces of records at its top level (a scan that steps over strings), and each piece is
// parsed and made into rows in its own task, so frames are drawn in between: one parse of 100,000
// records would hold the page for a few hundred milliseconds. A reply that came from the host in
// pieces is read in those pieces, never put back together (a 20 MB text takes tens of
// milliseconds to join). Short replies (a search's 50) are read in one go.
import { READING_DROPPED } from "../../lib/bridge";
import { readReplyRows, RowMaker, ROWS_PER_PIECE, PIECES_THRESHOLD, type SnippetRow } from "./libraryRows";

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** How the host begins a successful reply whose value is a list. */
const LIST_REPLY_HEAD = '{"ok":true,"value":[';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

/** The index after the closing quote of the JSON string opened at `open`, or -1 if it never closes. */
function stringEnd(text: string, open: number): number {
  let at = open;
  for (;;) {
    at = text.indexOf('"', at + 1);
    if (at < 0) return -1;
    let slashes = 0;
    while (text.charCodeAt(at - 1 - slashes) === BACKSLASH) slashes++;
    if (slashes % 2 === 0) return at + 1;
  }
}

/**
 * Steps over the elements of an array text from `from` (an element's start, at the array's top
 * level), strings whole: stops at the `count`-th top-level comma ("comma"), at the array's `]`
 * ("closed"), or at the end of the text or inside an unfinished string ("open"). Answers where it
 * stopped: the comma, the `]`, or for "open" the last top-level comma seen (-1 if none).
 */
function scanElements(text: string, from: number, count: number): { at: number; stop: "comma" | "closed" | "open" } {
  let depth = 0;
  let seen = 0;
  let lastComma = -1;
  let i = from;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i);
      if (i < 0) break;
      continue;
    }
    if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
    else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
      if (depth === 0) {
        if (c !== CLOSE_BRACKET) throw new SyntaxError("unbalanced array");
        return { at: i, stop: "closed" };
      }
      depth--;
    } else if (c === COMMA && depth === 0) {
      lastComma = i;
      if (++seen === count) return { at: i, stop: "comma" };
    }
    i++;
  }
  return { at: lastComma, stop: "open" };
}

/**
 * The elements of a JSON array text a few at a time: each piece is the text of the next elements
 * as an array of their own, for `JSON.parse` (which checks them). Only the array's top level is
 * scanned; strings are stepped over whole.
 */
export class ArrayPieces {
  private at: number;
  private finished = false;

  /** `open` is the index of the array's `[`. */
  constructor(
    private readonly text: string,
    open: number,
  ) {
    this.at = open + 1;
  }

  /** The index just past the array's `]`, once the last piece has been taken. */
  get end(): number {
    return this.finished ? this.at : -1;
  }

  /** The next `count` elements (fewer at the end) as one array text; null after the last piece. */
  next(count: number): string | null {
    if (this.finished) return null;
    const { at, stop } = scanElements(this.text, this.at, count);
    if (stop === "open") throw new SyntaxError("unterminated array");
    const piece = `[${this.text.slice(this.at, at)}]`;
    this.finished = stop === "closed";
    this.at = at + 1;
    return piece;
  }
}

export { READING_DROPPED };

/** The page's reading of a long reply: a piece of records per task, each parsed and made rows. */
async function inPieces(
  text: string,
  what: string,
  wanted: () => boolean,
  previous: readonly SnippetRow[],
): Promise<SnippetRow[]> {
  const malformed = `Failed to load ${what}: malformed reply from the desktop host`;
  // Anything but the host's list reply (an error, another value) is short or read as a whole.
  if (!text.startsWith(LIST_REPLY_HEAD)) return whole(text, what, previous);
  const pieces = new ArrayPieces(text, LIST_REPLY_HEAD.length - 1);
  const maker = new RowMaker(previous);
  const rows: SnippetRow[] = [];
  for (let first = true; ; first = false) {
    if (!first) await nextTask();
    if (!wanted()) throw READING_DROPPED;
    let records: unknown[];
    try {
      const piece = pieces.next(ROWS_PER_PIECE);
      if (piece === null) break;
      records = JSON.parse(piece) as unknown[];
    } catch {
      throw malformed;
    }
    for (const record of records) rows.push(maker.row(record, rows.length));
  }
  if (pieces.end !== text.length - 1 || text.charCodeAt(text.length - 1) !== CLOSE_BRACE) throw malformed;
  return rows;
}

/**
 * The page's reading of a long reply in the pieces the host sent: each piece's whole records (with
 * the end of the record the piece before cut off) parsed and made rows in a task of its own.
 */
async function fromPieces(
  pieces: readonly string[],
  what: string,
  wanted: () => boolean,
  previous: readonly SnippetRow[],
): Promise<SnippetRow[]> {
  const malformed = `Failed to load ${what}: malformed reply from the desktop host`;
  if (!pieces[0]!.startsWith(LIST_REPLY_HEAD)) return whole(pieces.join(""), what, previous);
  const maker = new RowMaker(previous);
  const rows: SnippetRow[] = [];
  let carried = "";
  let after: string | null = null; // what follows the list, once it has closed
  for (let index = 0; index < pieces.length; index++) {
    if (index > 0) await nextTask();
    if (!wanted()) throw READING_DROPPED;
    const piece = index === 0 ? pieces[0]!.slice(LIST_REPLY_HEAD.length) : pieces[index]!;
    if (after !== null) {
      after += piece;
      continue;
    }
    const text = carried + piece;
    try {
      // The text starts at a record's start; it may stop anywhere, even inside a string.
      const { at: end, stop } = scanElements(text, 0, Infinity);
      const closed = stop === "closed";
      if (end >= 0) {
        const records = JSON.parse(`[${text.slice(0, end)}]`) as unknown[];
        for (const record of records) rows.push(maker.row(record, rows.length));
      }
      if (closed) after = text.slice(end + 1);
      else carried = end >= 0 ? text.slice(end + 1) : text;
    } catch {
      throw malformed;
    }
  }
  if (after !== "}") throw malformed;
  return rows;
}

function whole(text: string, what: string, previous: readonly SnippetRow[]): SnippetRow[] {
  const reading = readReplyRows(text, what, previous);
  if (!reading.ok) throw reading.error;
  return reading.rows;
}

/**
 * The rows of a list command's reply text (the host's `{ok, value}` envelope), whole or in the
 * pieces it came in, in its order. A long reading asks `wanted` between its pieces and stops,
 * rejecting with `READING_DROPPED`, once its answer would not be shown. The rows of `previous` (an
 * earlier answer) are kept for the records that have not changed.
 */
export async function rowsFromReply(
  reply: string | readonly string[],
  what: string,
  wanted: () => boolean = () => true,
  previous: readonly SnippetRow[] = [],
): Promise<SnippetRow[]> {
  if (typeof reply !== "string" && reply.length > 1) return fromPieces(reply, what, wanted, previous);
  const text = typeof reply === "string" ? reply : (reply[0] ?? "");
  if (text.length >= PIECES_THRESHOLD) return inPieces(text, what, wanted, previous);
  return whole(text, what, previous);
}
