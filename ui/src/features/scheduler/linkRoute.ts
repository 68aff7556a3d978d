// The way a link takes across the flow canvas. A link leaves its source card at the bottom and
// enters its target at the top. When the plain curve between the two would cross a card (a target
// beside or above its source, or a card in between), the link is routed instead: down out of the
// source, along a free lane between the cards, and down into the target from above.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Distance kept between a routed link and the cards. */
export const LINK_CLEARANCE = 20;
/** Flows with more cards than this keep the plain curve (the search grows with the cube of the cards). */
const ROUTED_CARD_LIMIT = 60;
const CURVE_SAMPLES = 32;
const CORNER_RADIUS = 8;

/** Whether a point lies inside a box (its edges not included). */
function inside(point: Point, box: Box): boolean {
  return point.x > box.x && point.x < box.x + box.width && point.y > box.y && point.y < box.y + box.height;
}

/** Whether an axis-parallel segment passes through the inside of a box. */
function segmentCrosses(a: Point, b: Point, box: Box): boolean {
  const left = Math.min(a.x, b.x);
  const right = Math.max(a.x, b.x);
  const top = Math.min(a.y, b.y);
  const bottom = Math.max(a.y, b.y);
  return left < box.x + box.width && right > box.x && top < box.y + box.height && bottom > box.y;
}

/** How many boxes a polyline of axis-parallel segments passes through. */
export function crossings(points: readonly Point[], boxes: readonly Box[]): number {
  let count = 0;
  for (const box of boxes) {
    for (let i = 1; i < points.length; i++) {
      if (segmentCrosses(points[i - 1]!, points[i]!, box)) {
        count++;
        break;
      }
    }
  }
  return count;
}

/**
 * The plain curve from a bottom handle to a top handle, as the canvas draws it (a cubic whose control
 * points stand below the source and above the target), sampled at even steps.
 */
export function curvePoints(source: Point, target: Point, samples = CURVE_SAMPLES): Point[] {
  const reach = (distance: number) => (distance >= 0 ? 0.5 * distance : 0.25 * 25 * Math.sqrt(-distance));
  const c1 = { x: source.x, y: source.y + reach(target.y - source.y) };
  const c2 = { x: target.x, y: target.y - reach(target.y - source.y) };
  const points: Point[] = [];
  for (let i = 0; i <= samples; i++) {
    const t = i / samples;
    const u = 1 - t;
    const a = u * u * u;
    const b = 3 * u * u * t;
    const c = 3 * u * t * t;
    const d = t * t * t;
    points.push({ x: a * source.x + b * c1.x + c * c2.x + d * target.x, y: a * source.y + b * c1.y + c * c2.y + d * target.y });
  }
  return points;
}

/**
 * The route of a link from the bottom handle `source` of card `from` to the top handle `target` of
 * card `to`, with `others` the remaining cards: null when the plain curve crosses no card, else the
 * corners of a path of vertical and horizontal segments that keeps clear of every card where it can
 * (and otherwise crosses the fewest).
 */
export function routeLink(source: Point, target: Point, from: Box, to: Box, others: readonly Box[]): Point[] | null {
  const cards = [from, to, ...others];
  // The curve starts on the source's edge and ends on the target's: its ends do not count.
  const curve = curvePoints(source, target).slice(1, -1);
  if (!curve.some((point) => cards.some((card) => inside(point, card)))) return null;
  if (cards.length > ROUTED_CARD_LIMIT) return null;

  const below = source.y + LINK_CLEARANCE;
  const above = target.y - LINK_CLEARANCE;
  const lanesX = new Set<number>([source.x, target.x]);
  const lanesY = new Set<number>([below, above]);
  for (const card of cards) {
    lanesX.add(card.x - LINK_CLEARANCE);
    lanesX.add(card.x + card.width + LINK_CLEARANCE);
    if (card.y + card.height + LINK_CLEARANCE > below) lanesY.add(card.y + card.height + LINK_CLEARANCE);
    if (card.y - LINK_CLEARANCE < above) lanesY.add(card.y - LINK_CLEARANCE);
  }
  // Gaps between two cards side by side are lanes too: their middles keep the most room.
  const sorted = [...cards].sort((a, b) => a.x - b.x);
  for (let i = 1; i < sorted.length; i++) {
    const gapStart = sorted[i - 1]!.x + sorted[i - 1]!.width;
    if (sorted[i]!.x > gapStart) lanesX.add((gapStart + sorted[i]!.x) / 2);
  }

  const length = (points: readonly Point[]) =>
    points.reduce((sum, point, i) => (i === 0 ? 0 : sum + Math.abs(point.x - points[i - 1]!.x) + Math.abs(point.y - points[i - 1]!.y)), 0);
  let best: { points: Point[]; crossed: number; length: number } | null = null;
  for (const exitY of lanesY) {
    if (exitY < below) continue;
    for (const entryY of lanesY) {
      if (entryY > above) continue;
      for (const laneX of lanesX) {
        const points = simplify([
          source,
          { x: source.x, y: exitY },
          { x: laneX, y: exitY },
          { x: laneX, y: entryY },
          { x: target.x, y: entryY },
          target,
        ]);
        // The ends lie on the cards' edges: a segment leaving a card outward does not cross it.
        const crossed = crossings(points, cards);
        const candidate = { points, crossed, length: length(points) };
        if (!best || crossed < best.crossed || (crossed === best.crossed && candidate.length < best.length)) best = candidate;
      }
    }
  }
  return best?.points ?? null;
}

/** The corners without repeated points and without points in the middle of a straight run. */
function simplify(points: readonly Point[]): Point[] {
  const out: Point[] = [];
  for (const point of points) {
    const last = out[out.length - 1];
    if (last && last.x === point.x && last.y === point.y) continue;
    const before = out[out.length - 2];
    if (before && last && ((before.x === last.x && last.x === point.x) || (before.y === last.y && last.y === point.y))) out.pop();
    out.push(point);
  }
  return out;
}

/** An SVG path through the corners, rounded; and the middle of its longest segment, for the link's label. */
export function routePath(points: readonly Point[]): { path: string; label: Point } {
  let path = `M ${points[0]!.x} ${points[0]!.y}`;
  let label = points[0]!;
  let longest = -1;
  for (let i = 1; i < points.length; i++) {
    const previous = points[i - 1]!;
    const point = points[i]!;
    const span = Math.abs(point.x - previous.x) + Math.abs(point.y - previous.y);
    if (span > longest) {
      longest = span;
      label = { x: (previous.x + point.x) / 2, y: (previous.y + point.y) / 2 };
    }
    const next = points[i + 1];
    if (!next) {
      path += ` L ${point.x} ${point.y}`;
      continue;
    }
    const radius = Math.min(CORNER_RADIUS, span / 2, (Math.abs(next.x - point.x) + Math.abs(next.y - point.y)) / 2);
    const toward = (a: Point, b: Point, r: number) => {
      const d = Math.abs(b.x - a.x) + Math.abs(b.y - a.y) || 1;
      return { x: a.x + ((b.x - a.x) / d) * r, y: a.y + ((b.y - a.y) / d) * r };
    };
    const start = toward(point, previous, radius);
    const end = toward(point, next, radius);
    path += ` L ${start.x} ${start.y} Q ${point.x} ${point.y} ${end.x} ${end.y}`;
  }
  return { path, label };
}
