// How a session's output reaches the widget. The output of one batch of events is gathered and
// handed over once the batch is through (the widget draws it at its next frame), in pieces: the
// widget parses each write in one go and yields to the page between writes once it has worked for
// a while, so pieces of a bounded size keep keys, clicks and other panes' echoes flowing during a
// flood. Larger pieces mean fewer frames drawn in between (a frame costs far more than parsing a
// few kilobytes), smaller ones a livelier page: a piece is a few tens of milliseconds of parsing.
// The widget is kept one piece ahead of its parsing, fed again as soon as a piece is parsed; the
// rest waits here, and while the page as a whole holds more than it can draw soon, the host is
// asked to wait before it sends more events. What waits is prepared (joined and scanned for
// unfinished sequences) only a few pieces at a time, as the widget takes it: a flood's batch of a
// megabyte never becomes one long task that another pane's echo waits behind.
//
// A frame of a full pane costs far more than parsing a piece, and the widget would draw one after
// every piece. During a flood (more waiting than one piece) the feed therefore holds the widget's
// drawing with a synchronized update (DEC mode 2026) and lets a frame through at most every
// FLOOD_FRAME_MS, and once the flood is through. The marks go only where a piece ends outside an
// escape sequence, and never into a synchronized update the program itself has opened.
// While another pane has output, a flood that drains within its interval (it arrives a batch at
// a time) is drawn when the interval is over, not after every batch.
//
// Alone, a flood goes to the widget in far larger writes. The widget parses a write in one task
// and, between two tasks, draws every row of the pane: its drawing of the selection runs after each
// scroll, even while a synchronized update holds the rest. With the DOM renderer (the desktop host
// has no WebGL) a frame of a full pane costs about as much as parsing a megabyte, so the number of
// writes per megabyte decides the throughput.
//
// While another pane of the page has output too (a key's echo), a flooding pane hands the widget
// output for at most FLOOD_SLICE_MS at a time and then yields to the tasks already waiting, so the
// page reaches the other pane's output between the flood's slices, and it draws its own frames
// less often (a frame of a full pane takes the page far longer than a slice), in smaller pieces
// (the widget parses a write in one go). Alone, a flood is never held back.
import { setEventIntakeGate } from "../../lib/bridge";
import { protectReportSeparators, splitEscapeTail, stripShiftControls } from "./shellText";

/** Longest text handed to the widget in one write, but for a flood alone (below). */
export const PIECE_CHARS = 64 * 1024;
/** Longest write of a flood alone (a paced pane while no other pane has output): fewer frames. */
export const FLOOD_PIECE_CHARS = 16 * PIECE_CHARS;
/** Longest write of a flood while another pane has output: the page gets to that pane sooner. */
export const SHARED_PIECE_CHARS = 16 * 1024;
/** Output pushed in texts of at most this size onto little undrawn is a pane that is not flooding. */
export const QUIET_PUSH_CHARS = 1024;
/** Text written to the widget and not parsed yet, at most, before the next piece waits. */
export const AHEAD_CHARS = 2 * PIECE_CHARS;
/** Output prepared at once, at most: what comes after it waits in the queue until it is needed. */
export const PREPARE_CHARS = 2 * PIECE_CHARS;
/** Undrawn output in the whole page above which the host holds further events back. */
export const PAGE_HIGH_CHARS = 2 * 1024 * 1024;
/** Longest the host is held back at once: only a widget that stopped parsing holds it this long. */
export const GATE_MAX_MS = 5000;
/** An unfinished escape sequence at the end of the output waits this long for the rest. */
export const TAIL_FLUSH_MS = 100;
/** During a flood a pane draws a frame at most this often. */
export const FLOOD_FRAME_MS = 100;
/** During a flood while another pane has output, a frame at most this often (each costs that pane). */
export const SHARED_FLOOD_FRAME_MS = 400;
/** A flooding pane's slice of the page before it yields, while another pane has output. */
export const FLOOD_SLICE_MS = 6;
/** How long another pane's output counts as "has output" for the slice above. */
export const SHARED_PAGE_MS = 1000;
export const SYNC_START = "\u001b[?2026h";
export const SYNC_END = "\u001b[?2026l";

/** What the feed needs of the widget and the page (the widget's write, deferral, timers). */
export interface FeedTarget {
  write(text: string, parsed: () => void): void;
  /** Runs `run` once the current batch of events is through (a microtask in the page). */
  defer(run: () => void): void;
  setTimer(ms: number, run: () => void): ReturnType<typeof setTimeout>;
  clearTimer(id: ReturnType<typeof setTimeout>): void;
  /** Told of every truncated tail held back (count so far). */
  onHeldTail?(count: number): void;
  /** Told how many pushes wait to be handed over (the performance overlay's queue depth). */
  onQueueDepth?(depth: number): void;
  /** Runs `run` once the widget's next frame is drawn; with it and `now`, floods are paced. */
  afterFrame?(run: () => void): void;
  now?(): number;
}

// ----- the page's undrawn output, shared by every feed
let pageUndrawn = 0;
// The feed that last had output while it was not flooding, and when.
let lastQuiet: { feed: OutputFeed | null; at: number } = { feed: null, at: Number.NEGATIVE_INFINITY };

/** Whether another feed than `feed` had output lately while it was not flooding. */
function othersHaveOutput(feed: OutputFeed, now: number): boolean {
  const other = lastQuiet.feed;
  return other !== null && other !== feed && !other.isClosed && now - lastQuiet.at <= SHARED_PAGE_MS;
}
let drainWaiters: (() => void)[] = [];

function addUndrawn(chars: number): void {
  pageUndrawn += chars;
  if (pageUndrawn < PAGE_HIGH_CHARS && drainWaiters.length > 0) {
    const waiters = drainWaiters;
    drainWaiters = [];
    for (const wake of waiters) wake();
  }
}

/** Undrawn output in the page (for tests and the benches). */
export function pageUndrawnChars(): number {
  return pageUndrawn;
}

/**
 * Resolves once the page's undrawn output is below the high mark, or after `maxMs`; undefined
 * when it is below already (the host then sends on at once).
 */
export function whenPageCanTakeMore(maxMs = GATE_MAX_MS): Promise<void> | undefined {
  if (pageUndrawn < PAGE_HIGH_CHARS) return undefined;
  return new Promise((resolve) => {
    const timer = setTimeout(done, maxMs);
    function done() {
      clearTimeout(timer);
      drainWaiters = drainWaiters.filter((waiter) => waiter !== done);
      resolve();
    }
    drainWaiters.push(done);
  });
}
setEventIntakeGate(() => whenPageCanTakeMore());

/** Cuts at most `limit` chars off the front, never between the halves of a surrogate pair. */
export function cutPiece(text: string, limit: number): [string, string] {
  if (text.length <= limit) return [text, ""];
  let cut = limit;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return [text.slice(0, cut), text.slice(cut)];
}

/** Whether `text` leaves a synchronized update open (true), closes it (false), or does neither. */
function syncStateAfter(text: string): boolean | undefined {
  if (!text.includes("\u001b[?2026")) return undefined;
  const opened = text.lastIndexOf(SYNC_START);
  const closed = text.lastIndexOf(SYNC_END);
  if (opened < 0 && closed < 0) return undefined;
  return opened > closed;
}

export class OutputFeed {
  private queue: string[] = [];
  private queued = 0; // chars in `queue`
  // Prepared output not yet written: whole texts, the first from `readyOffset` on. Kept as a list
  // (never one growing string: cutting a piece off a joined string copies all of it).
  private ready: string[] = [];
  private readyOffset = 0;
  private readyChars = 0;
  private heldTail = "";
  private ahead = 0; // chars written to the widget and not parsed yet
  private scheduled = false;
  private tailTimer: ReturnType<typeof setTimeout> | null = null;
  private truncations = 0;
  private closed = false;
  // Flood pacing: the widget's drawing is held (since `heldSince`); a frame was let through and
  // is not drawn yet; the program's own synchronized update is open at the end of what was written.
  private holding = false;
  private heldSince = 0;
  private frameDue = false;
  private programHolds = false;
  // A release waiting for the frame interval to pass (see `paced`).
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;
  // Slices: when this slice's writing began (null: not yet), and whether the feed waits for its
  // turn to go on.
  private sliceStart: number | null = null;
  private waitsForFrame = false;

  constructor(private readonly target: FeedTarget) {}

  /** Output as the session sent it; handed over once the current batch of events is through. */
  push(text: string): void {
    if (this.closed || text.length === 0) return;
    const now = this.target.now;
    // A flood's own texts (large ones, even onto a drained feed) never count as another pane's output.
    if (now && text.length <= QUIET_PUSH_CHARS && this.undrawn < PIECE_CHARS) lastQuiet = { feed: this, at: now() };
    this.queue.push(text);
    this.queued += text.length;
    addUndrawn(text.length);
    this.target.onQueueDepth?.(this.queue.length);
    this.schedule();
  }

  get isClosed(): boolean {
    return this.closed;
  }

  /** Chars pushed and not yet parsed by the widget. */
  get undrawn(): number {
    return this.queued + this.heldTail.length + this.readyChars + this.ahead;
  }

  /** Writes everything now, a held tail too, then `last` after it (the session's exit line). */
  flushAll(last: string, written: () => void): void {
    this.scheduled = false;
    this.cancelRelease();
    this.prepare(Number.POSITIVE_INFINITY);
    this.addReady(protectReportSeparators(this.takeTail()));
    this.writeReady(Number.POSITIVE_INFINITY, false);
    this.target.write(this.holding ? SYNC_END + last : last, written);
    this.holding = false;
  }

  /** Stops drawing; what waits is forgotten and no longer counts for the page. */
  dispose(): void {
    if (this.closed) return;
    this.closed = true;
    this.scheduled = false;
    if (this.tailTimer !== null) this.target.clearTimer(this.tailTimer);
    this.tailTimer = null;
    this.cancelRelease();
    // Written pieces may never be parsed now (the widget goes too): they stop counting here.
    const forgotten = this.undrawn;
    this.queue = [];
    this.queued = 0;
    this.heldTail = "";
    this.ready = [];
    this.readyOffset = 0;
    this.readyChars = 0;
    this.ahead = 0;
    addUndrawn(-forgotten);
  }

  private schedule(): void {
    if (this.scheduled || this.closed) return;
    this.scheduled = true;
    this.target.defer(() => this.draw());
  }

  private draw(): void {
    if (!this.scheduled) return; // flushed or closed meanwhile
    this.scheduled = false;
    this.writeReady(AHEAD_CHARS);
  }

  // Moves some `limit` chars from the front of the queue into `ready` (a text longer than that in
  // parts), holding an unfinished escape sequence at their end: it goes before the rest.
  private prepare(limit = PREPARE_CHARS): void {
    if (this.queue.length === 0) return;
    if (this.tailTimer !== null) {
      this.target.clearTimer(this.tailTimer);
      this.tailTimer = null;
    }
    let taken = 0;
    let count = 0;
    while (count < this.queue.length && taken < limit) taken += this.queue[count++]!.length;
    const texts = this.queue.splice(0, count);
    if (taken > limit && limit !== Number.POSITIVE_INFINITY) {
      const [part, rest] = cutPiece(texts.pop()!, texts.reduce((sum, text) => sum - text.length, limit));
      if (part.length > 0) texts.push(part);
      this.queue.unshift(rest);
      taken -= rest.length;
    }
    const joined = stripShiftControls(this.heldTail + (texts.length === 1 ? texts[0]! : texts.join("")));
    // Shift controls that were stripped were never drawn: they no longer count.
    const stripped = this.heldTail.length + taken - joined.length;
    this.queued -= taken;
    this.target.onQueueDepth?.(this.queue.length);
    const [now, tail] = splitEscapeTail(joined);
    this.heldTail = tail;
    const protectedNow = protectReportSeparators(now);
    addUndrawn(protectedNow.length - now.length - stripped);
    this.addReady(protectedNow);
    // A tail with more output behind it is joined with that when the next part is prepared.
    if (tail && this.queue.length === 0) {
      this.truncations += 1;
      this.target.onHeldTail?.(this.truncations);
      this.tailTimer = this.target.setTimer(TAIL_FLUSH_MS, () => {
        this.tailTimer = null;
        if (this.closed || this.queue.length > 0 || !this.heldTail) return;
        this.addReady(protectReportSeparators(this.takeTail()));
        this.writeReady(AHEAD_CHARS);
      });
    }
  }

  private takeTail(): string {
    const tail = this.heldTail;
    this.heldTail = "";
    return tail;
  }

  private addReady(text: string): void {
    if (text.length === 0) return;
    this.ready.push(text);
    this.readyChars += text.length;
  }

  // The next piece of `ready`: short texts together, a long one in parts. A piece that more output
  // follows ends outside an escape sequence where it can (its unfinished end stays for the next);
  // `safe` tells whether it does.
  private nextPiece(): { text: string; safe: boolean } {
    const parts: string[] = [];
    let length = 0;
    let lastWhole = false; // the last part took the rest of its text
    const limit = this.pieceLimit();
    while (this.ready.length > 0 && length < limit) {
      const text = this.ready[0]!;
      const [part] = cutPiece(this.readyOffset === 0 ? text : text.slice(this.readyOffset), limit - length);
      parts.push(part);
      length += part.length;
      this.readyOffset += part.length;
      lastWhole = this.readyOffset >= text.length;
      if (lastWhole) {
        this.ready.shift();
        this.readyOffset = 0;
      }
      if (part.length === 0) break; // a lone surrogate pair that does not fit: the next piece takes it
    }
    this.readyChars -= length;
    let piece = parts.length === 1 ? parts[0]! : parts.join("");
    if (this.readyChars === 0) return { text: piece, safe: true }; // the end of prepared output
    const [, tail] = splitEscapeTail(piece);
    if (tail.length === 0) return { text: piece, safe: true };
    const lastPart = parts[parts.length - 1]!;
    if (tail.length === piece.length || (!lastWhole && tail.length > lastPart.length)) {
      return { text: piece, safe: false };
    }
    if (lastWhole) this.ready.unshift(tail);
    else this.readyOffset -= tail.length;
    this.readyChars += tail.length;
    piece = piece.slice(0, piece.length - tail.length);
    return { text: piece, safe: true };
  }

  // The longest piece to write now: small while another pane has output, large for a paced flood alone.
  private pieceLimit(): number {
    const { afterFrame, now } = this.target;
    if (!now) return PIECE_CHARS;
    if (othersHaveOutput(this, now())) return SHARED_PIECE_CHARS;
    return afterFrame ? FLOOD_PIECE_CHARS : PIECE_CHARS;
  }

  // Writes pieces of `ready` while the widget is less than `aheadLimit` ahead (and, when
  // `sliced`, while the flood's slice of this frame lasts).
  private writeReady(aheadLimit: number, sliced = true): void {
    while (this.readyChars + this.queued > 0 && this.ahead < aheadLimit) {
      if (sliced && this.sliceUsed()) return;
      const piece = this.pieceLimit();
      while (this.readyChars < piece && this.queue.length > 0) this.prepare();
      if (this.readyChars === 0) return; // all of it an unfinished sequence, held
      const { text, safe } = this.nextPiece();
      const chars = text.length;
      this.ahead += chars;
      this.target.write(this.paced(text, safe), () => this.parsed(chars));
    }
  }

  // A piece with the marks that hold or release the widget's drawing during a flood.
  private paced(piece: string, safe: boolean): string {
    const programMark = syncStateAfter(piece);
    if (programMark !== undefined) this.programHolds = programMark;
    const { afterFrame, now } = this.target;
    if (!afterFrame || !now) return piece;
    const flooding = this.readyChars + this.queued > 0;
    if (!this.holding) {
      if (!flooding || this.frameDue || this.programHolds || programMark !== undefined) return piece;
      this.holding = true;
      this.heldSince = now();
      return SYNC_START + piece;
    }
    if (!safe || this.programHolds) return piece;
    const time = now();
    const shared = othersHaveOutput(this, time);
    if (time - this.heldSince < (shared ? SHARED_FLOOD_FRAME_MS : FLOOD_FRAME_MS)) {
      if (flooding) return piece;
      // Drained while another pane has output: a flood arrives a batch at a time, and drawing
      // after each (far more often than its interval) would cost that pane as every frame does.
      // The frame goes when the interval is over, or with the next batch's pieces.
      if (shared) {
        this.releaseLater(this.heldSince + SHARED_FLOOD_FRAME_MS - time);
        return piece;
      }
    }
    this.release();
    return piece + SYNC_END;
  }

  // Ends the held drawing: the widget draws a frame once it has parsed what was written.
  private release(): void {
    this.cancelRelease();
    this.holding = false;
    this.frameDue = true;
    this.target.afterFrame?.(() => {
      this.frameDue = false;
    });
  }

  private releaseLater(ms: number): void {
    if (this.releaseTimer !== null) return;
    this.releaseTimer = this.target.setTimer(ms, () => {
      this.releaseTimer = null;
      // More output took over meanwhile (its pieces release the drawing), or the program holds it.
      if (this.closed || !this.holding || this.programHolds || this.readyChars + this.queued > 0) return;
      this.release();
      this.target.write(SYNC_END, () => this.parsed(0));
    });
  }

  private cancelRelease(): void {
    if (this.releaseTimer === null) return;
    this.target.clearTimer(this.releaseTimer);
    this.releaseTimer = null;
  }

  // True when a flood has used its slice while another pane has output: the rest is written once
  // the tasks waiting meanwhile have run.
  private sliceUsed(): boolean {
    if (this.waitsForFrame) return true;
    const { afterFrame, now } = this.target;
    if (!afterFrame || !now || this.readyChars + this.queued <= PIECE_CHARS) return false;
    const time = now();
    if (!othersHaveOutput(this, time)) {
      this.sliceStart = null;
      return false;
    }
    if (this.sliceStart === null) this.sliceStart = time;
    if (time - this.sliceStart < FLOOD_SLICE_MS) return false;
    // Resumed as a new task, behind what waits already (the other pane's output), never later: a
    // wait for the next frame would starve the flood on a page that draws slowly.
    this.waitsForFrame = true;
    this.target.setTimer(0, () => {
      this.waitsForFrame = false;
      this.sliceStart = null;
      if (!this.closed) this.writeReady(AHEAD_CHARS);
    });
    return true;
  }

  private parsed(chars: number): void {
    if (this.closed) return;
    this.ahead -= chars;
    addUndrawn(-chars);
    this.writeReady(AHEAD_CHARS);
  }
}
