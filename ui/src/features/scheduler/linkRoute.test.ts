import { describe, expect, it } from "vitest";
import { FLOW_TEMPLATES } from "./flowModel";
import { crossings, curvePoints, routeLink, routePath, type Box, type Point } from "./linkRoute";

// A card as the canvas draws a template's step: about this wide and high.
const CARD = { width: 220, height: 132 };

/** Whether a point lies strictly inside a box. */
const within = (point: Point, box: Box) =>
  point.x > box.x && point.x < box.x + box.width && point.y > box.y && point.y < box.y + box.height;

/** The line a link is drawn along: the routed corners, or the plain curve when no route is needed. */
function drawn(source: Point, target: Point, from: Box, to: Box, others: Box[]): { points: Point[]; routed: boolean } {
  const route = routeLink(source, target, from, to, others);
  return route ? { points: route, routed: true } : { points: curvePoints(source, target), routed: false };
}

/** Cards of `boxes` that the drawn line passes through (its ends lie on the cards' edges). */
function crossed(line: { points: Point[]; routed: boolean }, boxes: Box[]): number {
  if (line.routed) return crossings(line.points, boxes);
  const inner = line.points.slice(1, -1);
  return boxes.filter((box) => inner.some((point) => within(point, box))).length;
}

describe("links between template steps", () => {
  const cases = FLOW_TEMPLATES.flatMap((template) =>
    template.steps.flatMap((step, index) =>
      (["onSuccess", "onFailure"] as const).flatMap((kind) => {
        const to = step[kind];
        return to === undefined ? [] : [[`${template.name}: ${step.name} ${kind} ${template.steps[to]!.name}`, template.name, index, to, kind] as const];
      }),
    ),
  );

  it.each(cases)("%s goes around every card", (_, templateName, fromIndex, toIndex, kind) => {
    const template = FLOW_TEMPLATES.find((t) => t.name === templateName)!;
    const boxes = template.steps.map((step) => ({ x: step.x, y: step.y, ...CARD }));
    const from = boxes[fromIndex]!;
    const to = boxes[toIndex]!;
    const source = { x: from.x + from.width * (kind === "onSuccess" ? 0.3 : 0.7), y: from.y + from.height };
    const target = { x: to.x + to.width / 2, y: to.y };
    const line = drawn(source, target, from, to, boxes.filter((box) => box !== from && box !== to));
    expect(crossed(line, boxes)).toBe(0);
    expect(line.points[0]).toEqual(source);
    expect(line.points[line.points.length - 1]).toEqual(target);
  });

  it("routes a failure link whose target stands beside its source, where the plain curve ran through the target", () => {
    const from = { x: 0, y: 160, ...CARD };
    const to = { x: 260, y: 160, ...CARD };
    const source = { x: from.x + from.width * 0.7, y: from.y + from.height };
    const target = { x: to.x + to.width / 2, y: to.y };
    expect(curvePoints(source, target).slice(1, -1).some((point) => within(point, to))).toBe(true);
    const route = routeLink(source, target, from, to, [])!;
    expect(route).not.toBeNull();
    expect(crossings(route, [from, to])).toBe(0);
    // Every segment is vertical or horizontal, and the path ends going down into the target.
    route.slice(1).forEach((point, i) => expect(point.x === route[i]!.x || point.y === route[i]!.y).toBe(true));
    expect(route[route.length - 2]!.x).toBe(target.x);
    expect(route[route.length - 2]!.y).toBeLessThan(target.y);
  });

  it("keeps the plain curve for a card straight below its source", () => {
    const from = { x: 0, y: 0, ...CARD };
    const to = { x: 0, y: 160, ...CARD };
    expect(routeLink({ x: 66, y: 132 }, { x: 110, y: 160 }, from, to, [])).toBeNull();
  });

  it("goes around a card standing between source and target in one column", () => {
    const from = { x: 0, y: 0, ...CARD };
    const middle = { x: 0, y: 160, ...CARD };
    const to = { x: 0, y: 320, ...CARD };
    const route = routeLink({ x: 66, y: 132 }, { x: 110, y: 320 }, from, to, [middle])!;
    expect(route).not.toBeNull();
    expect(crossings(route.slice(1, -1), [from, middle, to])).toBe(0);
  });

  it("draws the corners as one path and labels its longest run", () => {
    const { path, label } = routePath([
      { x: 0, y: 0 },
      { x: 0, y: 20 },
      { x: 100, y: 20 },
      { x: 100, y: 40 },
    ]);
    expect(path.startsWith("M 0 0")).toBe(true);
    expect(path.endsWith("L 100 40")).toBe(true);
    expect(label).toEqual({ x: 50, y: 20 });
  });
});
