import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AHEAD_CHARS,
  FLOOD_FRAME_MS,
  FLOOD_PIECE_CHARS,
  FLOOD_SLICE_MS,
  GATE_MAX_MS,
  OutputFeed,
  SHARED_FLOOD_FRAME_MS,
  SHARED_PAGE_MS,
  PAGE_HIGH_CHARS,
  PIECE_CHARS,
  PREPARE_CHARS,
  SHARED_PIECE_CHARS,
  SYNC_END,
  SYNC_START,
  TAIL_FLUSH_MS,
  cutPiece,
  pageUndrawnChars,
  whenPageCanTakeMore,
} from "./outputFeed";
import { REPORT_SEPARATOR, splitEscapeTail } from "./shellText";

// The widget's side: writes are recorded, parsed only when the test says so; frames run on demand.
const widgets: Widget[] = [];
class Widget {
  constructor(paced = false) {
    widgets.push(this);
    this.feed = new OutputFeed({
      write: (text, parsed) => {
        this.written.push(text);
        this.unparsed.push(parsed);
      },
      defer: (run) => this.deferred.push(run),
      setTimer: (ms, run) => setTimeout(run, ms),
      clearTimer: (id) => clearTimeout(id),
      ...(paced ? { afterFrame: (run: () => void) => this.frames.push(run), now: () => Date.now() } : {}),
    });
  }
  written: string[] = [];
  unparsed: (() => void)[] = [];
  deferred: (() => void)[] = [];
  frames: (() => void)[] = []; // the widget's next drawn frame
  feed: OutputFeed;
  // The batch of events is through.
  frame() {
    for (const run of this.deferred.splice(0)) run();
  }
  parseAll() {
    while (this.unparsed.length > 0) this.unparsed.shift()!();
  }
  // Draws frames and parses until nothing is left; answers all that was written.
  drain(): string {
    for (let i = 0; i < 10_000 && (this.deferred.length > 0 || this.unparsed.length > 0); i++) {
      this.frame();
      this.parseAll();
    }
    return this.written.join("");
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  // Panes that go stop counting toward the page's undrawn output.
  for (const widget of widgets.splice(0)) widget.feed.dispose();
  expect(pageUndrawnChars()).toBe(0);
  vi.useRealTimers();
});

describe("cutPiece", () => {
  it.each([
    ["abcdef", 4, "abcd", "ef"],
    ["ab", 4, "ab", ""],
    ["abc\u{1F600}x", 4, "abc", "\u{1F600}x"],
    ["ab\u{1F600}x", 4, "ab\u{1F600}", "x"],
  ])("%j cut at %i", (text, limit, piece, rest) => {
    expect(cutPiece(text, limit)).toEqual([piece, rest]);
  });
});

describe("OutputFeed", () => {
  it("writes everything once, in order, in bounded pieces", () => {
    const widget = new Widget();
    const chunks: string[] = [];
    const stretch = Math.ceil((5 * PIECE_CHARS) / (400 * 200)); // some five pieces in all
    for (let i = 0; i < 400; i++) {
      chunks.push(`\u001b[3${i % 8}mline ${i} \u4e2d\u{1F600}${"x".repeat(i * stretch)}\u001b[0m\r\n`);
    }
    chunks.push("\u001b]9001;make\u001f0\u001f3\u001f/tmp\u0007", "shift\u000ein\u000f out");
    for (const chunk of chunks) widget.feed.push(chunk);
    const drawn = widget.drain();
    expect(drawn).toBe(
      chunks
        .join("")
        .replace("make\u001f0\u001f3\u001f/tmp", `make${REPORT_SEPARATOR}0${REPORT_SEPARATOR}3${REPORT_SEPARATOR}/tmp`)
        .replace(/[\u000e\u000f]/g, ""),
    );
    expect(drawn.length).toBeGreaterThan(4 * PIECE_CHARS);
    for (const piece of widget.written) {
      expect(piece.length).toBeLessThanOrEqual(PIECE_CHARS);
      const last = piece.charCodeAt(piece.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
    }
    expect(widget.feed.undrawn).toBe(0);
  });

  it("keeps the widget only a little ahead of its parsing", () => {
    const widget = new Widget();
    widget.feed.push("y".repeat(AHEAD_CHARS * 4));
    widget.frame();
    const aheadOnce = widget.written.join("").length;
    expect(aheadOnce).toBeGreaterThanOrEqual(AHEAD_CHARS);
    expect(aheadOnce).toBeLessThan(AHEAD_CHARS + PIECE_CHARS);
    widget.frame(); // nothing parsed: nothing more written
    expect(widget.written.join("").length).toBe(aheadOnce);
    widget.unparsed.shift()!(); // a parsed piece is followed by the next at once
    expect(widget.written.join("").length).toBe(aheadOnce + PIECE_CHARS);
    expect(widget.drain().length).toBe(AHEAD_CHARS * 4);
  });

  it("holds an unfinished escape sequence until its rest comes or the wait ends", () => {
    const widget = new Widget();
    widget.feed.push("a\u001b[3");
    widget.frame();
    expect(widget.written).toEqual(["a"]);
    widget.feed.push("1mred");
    widget.frame();
    expect(widget.written.join("")).toBe("a\u001b[31mred");

    widget.feed.push("b\u001b]0;title");
    widget.frame();
    expect(widget.written.join("")).toBe("a\u001b[31mredb");
    vi.advanceTimersByTime(TAIL_FLUSH_MS);
    expect(widget.written.join("")).toBe("a\u001b[31mredb\u001b]0;title");
  });

  it("writes the exit line after all output, a held tail too", () => {
    const widget = new Widget();
    widget.feed.push("z".repeat(AHEAD_CHARS * 2));
    widget.frame();
    widget.feed.push("last\u001b[");
    const exited = vi.fn();
    widget.feed.flushAll("[exit]", exited);
    expect(widget.written.join("")).toBe(`${"z".repeat(AHEAD_CHARS * 2)}last\u001b[[exit]`);
    widget.parseAll();
    expect(exited).toHaveBeenCalledOnce();
  });

  it("prepares a large batch a few pieces at a time, as the widget takes it", () => {
    const depths: number[] = [];
    const written: string[] = [];
    const unparsed: (() => void)[] = [];
    const deferred: (() => void)[] = [];
    const feed = new OutputFeed({
      write: (text, parsed) => {
        written.push(text);
        unparsed.push(parsed);
      },
      defer: (run) => deferred.push(run),
      setTimer: (ms, run) => setTimeout(run, ms),
      clearTimer: (id) => clearTimeout(id),
      onQueueDepth: (depth) => depths.push(depth),
    });
    const texts = Array.from({ length: 16 }, (_, i) => `${String.fromCharCode(97 + i)}\u000e`.repeat(PIECE_CHARS / 2));
    for (const text of texts) feed.push(text);
    try {
      deferred.shift()!();
      // One megabyte waits; only what the widget takes now was joined and scanned.
      expect(depths.at(-1)).toBeGreaterThanOrEqual(texts.length / 2);
      while (unparsed.length > 0) unparsed.shift()!();
      expect(written.join("")).toBe(texts.join("").replace(/\u000e/g, ""));
      expect(feed.undrawn).toBe(0);
      expect(pageUndrawnChars()).toBe(0);
      expect(depths.at(-1)).toBe(0);
    } finally {
      feed.dispose();
    }
  });

  // Where one part of the queue ends and the next begins, nothing is cut or reordered.
  it.each([
    ["a colour sequence", "\u001b[38;5;196m"],
    ["a command report", "\u001b]9001;make\u001f0\u001f3\u001f/tmp\u0007"],
    ["a title", "\u001b]0;title\u001b\\"],
    ["a surrogate pair", "\u{1F600}"],
    ["a shift-out and shift-in", "\u000e\u000f"],
  ])("keeps %s whole across the parts prepared", (_name, sequence) => {
    for (const before of [1, 3, 7]) {
      const widget = new Widget();
      const text = `${"x".repeat(PREPARE_CHARS - before)}${sequence}${"y".repeat(PIECE_CHARS * 3)}`;
      widget.feed.push(text);
      const drawn = widget.drain();
      expect(drawn).toBe(
        text.replace("make\u001f0\u001f3\u001f/tmp", `make${REPORT_SEPARATOR}0${REPORT_SEPARATOR}3${REPORT_SEPARATOR}/tmp`).replace(/[\u000e\u000f]/g, ""),
      );
      for (const piece of widget.written) {
        expect(splitEscapeTail(piece)[1]).toBe("");
        const last = piece.charCodeAt(piece.length - 1);
        expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
      }
      widget.feed.dispose();
    }
  });
});

// What the widget draws: held while the marks say so, a frame wherever a release is parsed.
function drawnFrames(written: string[]): number {
  let frames = 0;
  let held = false;
  for (const piece of written) {
    if (piece.startsWith(SYNC_START)) held = true;
    if (piece.endsWith(SYNC_END)) {
      held = false;
      frames += 1;
    } else if (!held) {
      frames += 1;
    }
  }
  return frames;
}

const unmarked = (written: string[]) => written.join("").replaceAll(SYNC_START, "").replaceAll(SYNC_END, "");

describe("flood pacing", () => {
  // Coloured words: a piece boundary falls inside an escape sequence more often than not.
  const floodOf = (chars: number) => "\u001b[31mword\u001b[0m \u001b[1;32mok\u001b[0m\r\n".repeat(chars / 30);
  const flood = floodOf(6 * PIECE_CHARS);
  // Some six pieces of a flood alone.
  const longFlood = floodOf(6 * FLOOD_PIECE_CHARS);

  it("holds a flood's drawing and lets a frame through at most every interval, never inside a sequence", () => {
    const widget = new Widget(true);
    widget.feed.push(longFlood);
    widget.frame();
    for (let i = 0; i < 200 && widget.unparsed.length > 0; i++) {
      vi.advanceTimersByTime(FLOOD_FRAME_MS / 4); // parsing a piece takes a while
      widget.parseAll();
      for (const run of widget.frames.splice(0)) run();
    }
    expect(unmarked(widget.written)).toBe(longFlood);
    expect(widget.written[0]!.startsWith(SYNC_START)).toBe(true);
    expect(widget.written.at(-1)!.endsWith(SYNC_END)).toBe(true); // the end of the flood is drawn
    const pieces = widget.written.length;
    expect(pieces).toBeGreaterThanOrEqual(6);
    expect(drawnFrames(widget.written)).toBeLessThan(pieces / 2);
    for (const piece of widget.written) {
      const text = piece.replace(SYNC_START, "").replace(SYNC_END, "");
      expect(splitEscapeTail(text)[1]).toBe("");
    }
  });

  it("leaves small output and the program's own synchronized updates alone", () => {
    const quiet = new Widget(true);
    quiet.feed.push("ls\r\n\u001b[34mbin\u001b[0m\r\n");
    quiet.frame();
    expect(quiet.written).toEqual(["ls\r\n\u001b[34mbin\u001b[0m\r\n"]);
    vi.advanceTimersByTime(SHARED_PAGE_MS + 1); // that output no longer counts for the pane below

    // The program opens its own update at the end of the first piece and closes it later: no
    // release goes in between.
    const program = new Widget(true);
    const first = "p".repeat(FLOOD_PIECE_CHARS - SYNC_START.length - 2) + "\r\n" + SYNC_START;
    const text = first + "q".repeat(FLOOD_PIECE_CHARS) + SYNC_END + "r".repeat(2 * FLOOD_PIECE_CHARS);
    program.feed.push(text);
    program.frame();
    vi.advanceTimersByTime(FLOOD_FRAME_MS * 2);
    program.unparsed.shift()!();
    expect(program.written[0]).toBe(first);
    expect(program.written[1]!.endsWith(SYNC_END)).toBe(false);
    program.drain();
    expect(unmarked(program.written)).toBe(text.replaceAll(SYNC_START, "").replaceAll(SYNC_END, ""));
  });

  it("yields to another pane's output after a slice, and never while it floods alone", () => {
    const long = floodOf(4.5 * FLOOD_PIECE_CHARS);
    const widget = new Widget(true);
    widget.feed.push(long);
    widget.frame();
    const parseOne = () => {
      vi.advanceTimersByTime(FLOOD_SLICE_MS); // parsing a piece takes a while
      widget.unparsed.shift()!();
    };
    // Alone: each parsed piece is followed by the next at once.
    const alone = widget.written.length;
    parseOne();
    parseOne();
    parseOne();
    expect(widget.written.length).toBe(alone + 3);

    // Another pane has output: the flood writes for its slice, then lets the waiting tasks run.
    const quiet = new Widget(true);
    quiet.feed.push("echo");
    quiet.frame();
    parseOne(); // the slice begins: the widget is fed again, now in the smaller pieces
    const inSlice = widget.written.length;
    expect(inSlice).toBeGreaterThan(alone + 3);
    parseOne(); // the slice is used
    widget.unparsed.shift()!();
    expect(widget.written.length).toBe(inSlice);
    vi.advanceTimersByTime(0);
    expect(widget.written.length).toBeGreaterThan(inSlice);

    for (let i = 0; i < 200 && (widget.unparsed.length > 0 || widget.frames.length > 0); i++) {
      if (widget.unparsed.length > 0) parseOne();
      for (const run of widget.frames.splice(0)) run();
    }
    expect(unmarked(widget.written)).toBe(long);
    expect(quiet.written).toEqual(["echo"]);
  });

  // The other pane's output came first and the flood starts on a drained feed: its large texts
  // must not pass for the other pane's output.
  it.each([
    ["the other pane's output first", true],
    ["the flood first", false],
  ])("yields in smaller pieces to another pane's output: %s", (_, otherFirst) => {
    const widget = new Widget(true);
    const quiet = new Widget(true);
    if (otherFirst) quiet.feed.push("echo");
    widget.feed.push(flood + flood);
    if (!otherFirst) quiet.feed.push("echo");
    widget.frame();
    quiet.frame();
    widget.feed.push(flood); // more of the flood while it is being drawn
    widget.frame();
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(FLOOD_SLICE_MS);
      widget.unparsed.shift()?.();
    }
    const written = widget.written.length;
    widget.unparsed.shift()?.();
    expect(widget.written.length).toBe(written); // the slice is used: the rest waits its turn
    for (const piece of widget.written.slice(1)) expect(unmarked([piece]).length).toBeLessThanOrEqual(SHARED_PIECE_CHARS);
    for (let i = 0; i < 400 && (widget.unparsed.length > 0 || widget.frames.length > 0); i++) {
      vi.advanceTimersByTime(FLOOD_SLICE_MS);
      widget.unparsed.shift()?.();
      for (const run of widget.frames.splice(0)) run();
    }
    expect(unmarked(widget.written)).toBe(flood + flood + flood);
    expect(quiet.written).toEqual(["echo"]);
  });

  // Alone, a flood goes in large writes (the widget draws the whole pane between two of them);
  // while another pane has output, in small ones. Either way every char arrives once and in
  // order, and no piece ends inside a sequence or between the halves of a surrogate pair.
  it.each([
    ["alone", false, FLOOD_PIECE_CHARS],
    ["while another pane has output", true, SHARED_PIECE_CHARS],
  ])("writes a flood %s in pieces of its size, every char once and in order", (_, withOther, limit) => {
    const widget = new Widget(true);
    const other = new Widget(true);
    if (withOther) {
      other.feed.push("echo");
      other.frame();
    }
    const line = (i: number) => `\u001b[3${i % 8}m${i} \u6f22\u5b57\u{1F600}word\u001b[0m\r\n`;
    const texts: string[] = [];
    for (let chars = 0, i = 0; chars < 2.5 * FLOOD_PIECE_CHARS; i++) {
      let text = "";
      for (let j = 0; j < 2000; j++) text += line(i * 2000 + j);
      texts.push(text.slice(0, 40_000 + (i % 7)), text.slice(40_000 + (i % 7))); // cut anywhere, as the pty reads
      chars += text.length;
    }
    for (const text of texts) widget.feed.push(text);
    widget.frame();
    for (let i = 0; i < 4000 && (widget.unparsed.length > 0 || widget.frames.length > 0); i++) {
      vi.advanceTimersByTime(FLOOD_SLICE_MS);
      if (withOther) other.feed.push("x"); // the other pane keeps having output
      widget.unparsed.shift()?.();
      for (const run of widget.frames.splice(0)) run();
    }
    expect(unmarked(widget.written)).toBe(texts.join(""));
    const lengths = widget.written.map((piece) => unmarked([piece]).length);
    expect(Math.max(...lengths)).toBeLessThanOrEqual(limit);
    expect(Math.max(...lengths)).toBeGreaterThan(limit / 2);
    for (const piece of widget.written.slice(0, -1)) {
      const text = unmarked([piece]);
      expect(splitEscapeTail(text)[1]).toBe("");
      const last = text.charCodeAt(text.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
    }
  });

  it("draws a flood's frames less often while another pane has output", () => {
    const frameGaps = (withOther: boolean) => {
      const widget = new Widget(true);
      if (withOther) {
        const other = new Widget(true);
        other.feed.push("echo");
        other.frame();
      }
      widget.feed.push(flood.repeat(16));
      widget.frame();
      const releases: number[] = [];
      for (let i = 0; i < 4000 && (widget.unparsed.length > 0 || widget.frames.length > 0); i++) {
        const before = widget.written.length;
        vi.advanceTimersByTime(3 * FLOOD_SLICE_MS); // a piece's parsing
        if (withOther) {
          // the other pane keeps having output
          widgets[widgets.length - 1]!.feed.push("x");
        }
        widget.unparsed.shift()?.();
        for (const run of widget.frames.splice(0)) run();
        if (widget.written.slice(before).some((piece) => piece.endsWith(SYNC_END))) releases.push(Date.now());
      }
      expect(unmarked(widget.written)).toBe(flood.repeat(16));
      const beforeTheEnd = releases.slice(0, -1); // the flood's end is drawn at once
      return beforeTheEnd.slice(1).map((at, i) => at - beforeTheEnd[i]!);
    };
    for (const gap of frameGaps(false)) expect(gap).toBeGreaterThanOrEqual(FLOOD_FRAME_MS);
    const shared = frameGaps(true);
    expect(shared.length).toBeGreaterThan(0);
    for (const gap of shared) expect(gap).toBeGreaterThanOrEqual(SHARED_FLOOD_FRAME_MS);
  });

  // A flood comes a batch at a time, and the feed drains between batches: while another pane has
  // output, each drained batch is not drawn at once (a frame of a full pane costs that pane), but
  // when the interval is over; the bytes and their order stay as they came.
  it.each([
    ["one batch", 1],
    ["three batches", 3],
  ])("draws a flood that drains between its batches once per interval while another pane has output (%s)", (_name, batches) => {
    const quiet = new Widget(true);
    quiet.feed.push("echo");
    quiet.frame();
    const widget = new Widget(true);
    const batch = "b\r\n".repeat(PIECE_CHARS);
    for (let i = 0; i < batches; i++) {
      widget.feed.push(batch);
      widget.drain();
      for (const run of widget.frames.splice(0)) run();
    }
    expect(widget.written[0]!.startsWith(SYNC_START)).toBe(true);
    expect(widget.written.some((piece) => piece.includes(SYNC_END))).toBe(false); // held across the batches
    vi.advanceTimersByTime(SHARED_FLOOD_FRAME_MS);
    widget.parseAll();
    const all = widget.written.join("");
    expect(all.split(SYNC_END).length - 1).toBe(1);
    expect(all.endsWith(SYNC_END)).toBe(true); // the last of it is drawn
    expect(unmarked(widget.written)).toBe(batch.repeat(batches));
    expect(widget.feed.undrawn).toBe(0);
  });

  it("ends a held flood before the exit line", () => {
    const widget = new Widget(true);
    widget.feed.push("z\r\n".repeat(FLOOD_PIECE_CHARS));
    widget.frame();
    expect(widget.written[0]!.startsWith(SYNC_START)).toBe(true);
    widget.feed.flushAll("[exit]", () => {});
    const all = widget.written.join("");
    expect(all.endsWith("[exit]")).toBe(true);
    expect(all.lastIndexOf(SYNC_END)).toBeGreaterThan(all.lastIndexOf(SYNC_START));
    expect(all.lastIndexOf(SYNC_END)).toBeLessThan(all.length - "[exit]".length);
  });
});

describe("the page's intake gate", () => {
  it("holds the host while the page has more undrawn output than it can draw soon", async () => {
    expect(whenPageCanTakeMore()).toBeUndefined();
    const widget = new Widget();
    widget.feed.push("w".repeat(PAGE_HIGH_CHARS));
    const gate = whenPageCanTakeMore();
    expect(gate).toBeInstanceOf(Promise);
    let open = false;
    void gate!.then(() => (open = true));
    widget.frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(open).toBe(false);
    widget.parseAll(); // the first pieces are drawn: below the mark
    await vi.advanceTimersByTimeAsync(0);
    expect(open).toBe(true);
    widget.drain();
    expect(pageUndrawnChars()).toBe(0);
  });

  it("opens after its longest wait, and a closed pane stops counting", async () => {
    const widget = new Widget();
    widget.feed.push("v".repeat(PAGE_HIGH_CHARS + 10));
    widget.frame(); // written, never parsed: a widget that cannot draw
    let open = false;
    void whenPageCanTakeMore()!.then(() => (open = true));
    await vi.advanceTimersByTimeAsync(GATE_MAX_MS - 1);
    expect(open).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(open).toBe(true);
    widget.feed.dispose();
    expect(pageUndrawnChars()).toBe(0);
    widget.parseAll(); // late answers of the widget change nothing
    expect(pageUndrawnChars()).toBe(0);
    expect(whenPageCanTakeMore()).toBeUndefined();
  });
});
