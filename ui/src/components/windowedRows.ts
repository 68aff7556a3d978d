// The windowed list shared by the pages: of a long list only the rows on screen, and a margin
// around them, are in the page; the rows above and below are stood in for by padding of their
// height. Heights are measured once drawn (rows may differ: tags, an opened form) and estimated
// before that, so a library of 100,000 rows costs a few dozen elements and the scroll bar still
// spans the whole list.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";

/** What a scroller that has not been laid out yet (or a test page without layout) is taken to show. */
const UNLAID_VIEWPORT = 800;

export interface WindowedRowsOptions {
  count: number;
  /** A stable key per row: a measured height follows its row when the list is filtered. */
  keyOf: (index: number) => string;
  /** Height of a row not measured yet, with the gap that follows it. */
  estimate: number;
  /** Space between rows (a flex gap), added to each measured height. */
  gap?: number;
  /** Pixels drawn beyond each edge of the view. */
  margin?: number;
  /**
   * The list itself (or any value that changes with it). Given, the heights are kept by row index
   * while the list stays the same, so a scroll frame of 100,000 rows costs one pass over numbers
   * instead of a key look-up per row.
   */
  rows?: unknown;
}

export interface WindowedRows {
  /** First row drawn and one past the last. */
  start: number;
  end: number;
  /** Height of the rows above and below the drawn ones. */
  padTop: number;
  padBottom: number;
  /** The scrolling element's ref. */
  scrollerRef: (element: HTMLElement | null) => void;
  /** Scrolls the least distance that brings the row fully into view. */
  scrollToIndex: (index: number) => void;
  /** Scrolls to the top (a fresh list). */
  scrollToTop: () => void;
}

/** Rows carry this attribute (their key) so that their height is measured after each draw. */
export const WINDOW_KEY_ATTRIBUTE = "data-window-key";

export function windowRange(
  count: number,
  heightOf: (index: number) => number,
  scrollTop: number,
  viewport: number,
  margin: number,
): { start: number; end: number; padTop: number; padBottom: number } {
  const top = Math.max(0, scrollTop - margin);
  const bottom = scrollTop + viewport + margin;
  let offset = 0;
  let index = 0;
  while (index < count && offset + heightOf(index) <= top) offset += heightOf(index++);
  const start = index;
  const padTop = offset;
  while (index < count && offset < bottom) offset += heightOf(index++);
  const end = index;
  let padBottom = 0;
  while (index < count) padBottom += heightOf(index++);
  return { start, end, padTop, padBottom };
}

function sameRange(a: ReturnType<typeof windowRange>, b: ReturnType<typeof windowRange>): boolean {
  return a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom;
}

export function useWindowedRows({ count, keyOf, estimate, gap = 0, margin = 400, rows }: WindowedRowsOptions): WindowedRows {
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);
  const [measured, setMeasured] = useState(0);
  const heights = useRef(new Map<string, number>());
  // Distance from the scroller's content top to the first row (a header or padding above the list).
  const lead = useRef(0);

  // Heights by index for the list given as `rows`, made once per list from the heights by key.
  const byIndex = useMemo(() => {
    if (rows === undefined) return null;
    const table = new Float64Array(count);
    if (heights.current.size === 0) table.fill(estimate);
    else for (let i = 0; i < count; i++) table[i] = heights.current.get(keyOf(i)) ?? estimate;
    return table;
    // A new list comes with a new `rows`; `keyOf` is read only while the table is made.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, count, estimate]);
  const heightByKey = useCallback((index: number) => heights.current.get(keyOf(index)) ?? estimate, [keyOf, estimate]);
  const heightByIndex = useCallback((index: number) => byIndex?.[index] ?? estimate, [byIndex, estimate]);
  const heightOf = byIndex ? heightByIndex : heightByKey;
  const shownViewport = viewport > 0 ? viewport : UNLAID_VIEWPORT;

  const range = useMemo(
    () => windowRange(count, heightOf, scrollTop, shownViewport, margin),
    // `measured` counts height changes: the range follows them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [count, heightOf, scrollTop, shownViewport, margin, measured],
  );

  // Scroll and size of the scroller, at most once a frame. The drawn rows reach `margin` beyond
  // the view: a scroll of less than half of it leaves the view inside them, and draws nothing.
  const drawnAt = useRef(scrollTop);
  drawnAt.current = scrollTop;
  useLayoutEffect(() => {
    if (!scroller) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      if (Math.abs(scroller.scrollTop - drawnAt.current) >= margin / 2) setScrollTop(scroller.scrollTop);
      setViewport(scroller.clientHeight);
    };
    const onScroll = () => {
      if (frame === 0) frame = requestAnimationFrame(read);
    };
    read();
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onScroll);
    resize?.observe(scroller);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", onScroll);
      resize?.disconnect();
    };
  }, [scroller, margin]);

  // The drawn rows' heights, after each draw; a change draws again with the right padding.
  useLayoutEffect(() => {
    if (!scroller) return;
    let changed = false;
    const drawn = scroller.querySelectorAll<HTMLElement>(`[${WINDOW_KEY_ATTRIBUTE}]`);
    let drawnIndex: Map<string, number> | null = null;
    if (byIndex) {
      drawnIndex = new Map();
      for (let i = range.start; i < range.end; i++) drawnIndex.set(keyOf(i), i);
    }
    drawn.forEach((row) => {
      const height = row.offsetHeight;
      if (height <= 0) return;
      const key = row.getAttribute(WINDOW_KEY_ATTRIBUTE) ?? "";
      const index = drawnIndex?.get(key);
      if (byIndex && index !== undefined && byIndex[index] !== height + gap) {
        byIndex[index] = height + gap;
        changed = true;
      }
      if (heights.current.get(key) !== height + gap) {
        heights.current.set(key, height + gap);
        changed = true;
      }
    });
    const first = drawn[0];
    if (first && first.offsetHeight > 0) {
      const top = first.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      lead.current = Math.max(0, top - range.padTop);
    }
    if (heights.current.size > 50000 && heights.current.size > count * 2) heights.current.clear();
    // New heights of drawn rows move nothing on screen (the rows are there); the list is drawn
    // again only when they change which rows should be drawn, or the heights around them.
    if (changed && !sameRange(windowRange(count, heightOf, scrollTop, shownViewport, margin), range)) {
      setMeasured((value) => value + 1);
    }
  });

  const scrollToIndex = useCallback(
    (index: number) => {
      if (index < 0 || index >= count) return;
      let top = lead.current;
      for (let i = 0; i < index; i++) top += heightOf(i);
      const bottom = top + heightOf(index) - gap;
      const view = scroller?.clientHeight || UNLAID_VIEWPORT;
      const current = scroller ? scroller.scrollTop : scrollTop;
      let next = current;
      if (top < current) next = top;
      else if (bottom > current + view) next = bottom - view;
      if (next === current) return;
      if (scroller) scroller.scrollTop = next;
      if (!scroller || Math.abs(next - drawnAt.current) >= margin / 2) setScrollTop(next);
    },
    [count, heightOf, gap, scroller, scrollTop, margin],
  );

  const scrollToTop = useCallback(() => {
    if (scroller) scroller.scrollTop = 0;
    setScrollTop(0);
  }, [scroller]);

  return { ...range, scrollerRef: setScroller, scrollToIndex, scrollToTop };
}
