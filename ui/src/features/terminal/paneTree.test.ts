import { describe, expect, it } from "vitest";
import {
  dragDivider,
  insertBeside,
  layoutLeaves,
  leavesOf,
  makeLeaf,
  makeSplit,
  neighbourPane,
  removeLeaf,
  swapSessions,
  type PaneLeaf,
  type PaneNode,
} from "./paneTree";
import { presetTree, roleToCommand } from "./presets";

/** The tree as text: leaves by session, splits as h[...] / v[...] with their shares. */
function shape(node: PaneNode): string {
  if (node.type === "leaf") return node.sessionId;
  const shares = node.ratios.map((ratio) => Math.round(ratio * 100)).join("/");
  return `${node.direction[0]}(${shares})[${node.children.map(shape).join(",")}]`;
}

const leaf = (session: string): PaneLeaf => makeLeaf(session);

describe("splitting a pane", () => {
  it.each([
    ["the only pane, horizontally", () => leaf("a"), "a", "horizontal", "after", "h(50/50)[a,n]"],
    ["the only pane, split up", () => leaf("a"), "a", "vertical", "before", "v(50/50)[n,a]"],
    ["the only pane, split down", () => leaf("a"), "a", "vertical", "after", "v(50/50)[a,n]"],
    ["a pane of a horizontal split, horizontally again", () => makeSplit("horizontal", [leaf("a"), leaf("b")], [0.7, 0.3]), "b", "horizontal", "after", "h(33/33/33)[a,b,n]"],
    ["a pane of a horizontal split, split left", () => makeSplit("horizontal", [leaf("a"), leaf("b")]), "b", "horizontal", "before", "h(33/33/33)[a,n,b]"],
    ["a pane of a horizontal split, vertically", () => makeSplit("horizontal", [leaf("a"), leaf("b")], [0.6, 0.4]), "b", "vertical", "after", "h(60/40)[a,v(50/50)[b,n]]"],
  ] as const)("%s", (_name, build, targetSession, direction, position, expected) => {
    const root = build();
    const target = leavesOf(root).find((candidate) => candidate.sessionId === targetSession)!;
    expect(shape(insertBeside(root, target.id, leaf("n"), direction, position))).toBe(expected);
  });
});

describe("removing a pane", () => {
  it("resets every remaining split to equal shares and collapses one-child splits", () => {
    const c = leaf("c");
    const root = makeSplit("horizontal", [leaf("a"), makeSplit("vertical", [leaf("b"), c], [0.8, 0.2]), leaf("d")], [0.2, 0.5, 0.3]);
    expect(shape(removeLeaf(root, c.id)!)).toBe("h(33/33/33)[a,b,d]");
  });

  it("leaves nothing when the last pane goes", () => {
    const only = leaf("a");
    expect(removeLeaf(only, only.id)).toBeNull();
  });

  it("gives equal shares to splits it did not touch", () => {
    const a = leaf("a");
    const root = makeSplit("horizontal", [a, makeSplit("vertical", [leaf("b"), leaf("c")], [0.9, 0.1]), leaf("d")], [0.4, 0.4, 0.2]);
    expect(shape(removeLeaf(root, a.id)!)).toBe("h(50/50)[v(50/50)[b,c],d]");
  });
});

describe("moving the focus", () => {
  const a = leaf("a");
  const b = leaf("b");
  const c = leaf("c");
  const triple = makeSplit("horizontal", [a, makeSplit("vertical", [b, c])], [0.5, 0.5]);
  const agentShell = presetTree("agent-shell", [a, b]);
  it.each([
    ["right from the left pane of agent-shell", agentShell, a, "right", b],
    ["right from the right-most pane stays", agentShell, b, "right", null],
    ["right from the left of triple reaches the nearer centre first in tree order", triple, a, "right", b],
    ["down from the top right", triple, b, "down", c],
    ["up from the bottom right", triple, c, "up", b],
    ["left from the bottom right", triple, c, "left", a],
    ["up from the left pane reaches the top right, whose centre is higher", triple, a, "up", b],
    ["left from the left pane stays", triple, a, "left", null],
  ] as const)("%s", (_name, root, from, direction, to) => {
    expect(neighbourPane(root, from.id, direction)).toBe(to?.id ?? null);
  });

  it("lays shares out in the unit square", () => {
    const rects = layoutLeaves(presetTree("triple", [leaf("x"), leaf("y"), leaf("z")])).map(([, rect]) => rect);
    expect(rects).toEqual([
      { x: 0, y: 0, width: 0.5, height: 1 },
      { x: 0.5, y: 0, width: 0.5, height: 0.5 },
      { x: 0.5, y: 0.5, width: 0.5, height: 0.5 },
    ]);
  });
});

describe("dragging a divider", () => {
  it.each([
    ["moves share from the right to the left", [0.5, 0.5], 0, 0.2, [0.7, 0.3]],
    ["stops the right neighbour at 0.1", [0.5, 0.5], 0, 0.6, [0.9, 0.1]],
    ["stops the left neighbour at 0.1", [0.5, 0.5], 0, -0.7, [0.1, 0.9]],
    ["leaves the other shares alone", [0.2, 0.3, 0.5], 1, 0.45, [0.2, 0.7, 0.1]],
  ])("%s", (_name, ratios, index, delta, expected) => {
    const result = dragDivider(ratios, index, delta);
    result.forEach((value, at) => expect(value).toBeCloseTo(expected[at]!, 10));
  });
});

describe("swapping panes", () => {
  it("exchanges the sessions and keeps the pane ids", () => {
    const a = leaf("a");
    const b = leaf("b");
    const swapped = swapSessions(makeSplit("horizontal", [a, b]), a.id, b.id);
    expect(leavesOf(swapped).map((pane) => [pane.id, pane.sessionId])).toEqual([
      [a.id, "b"],
      [b.id, "a"],
    ]);
  });
});

describe("presets", () => {
  it.each([
    ["agent-shell", "h(60/40)[1,2]"],
    ["dual-agent", "h(50/50)[1,2]"],
    ["triple", "h(50/50)[1,v(50/50)[2,3]]"],
  ] as const)("%s builds its tree", (kind, expected) => {
    expect(shape(presetTree(kind, [leaf("1"), leaf("2"), leaf("3")]))).toBe(expected);
  });

  it.each([
    [{ role: "shell" }, null],
    [{ role: "custom", customCommand: "" }, null],
    [{ role: "custom", customCommand: "npm run dev" }, "npm run dev\n"],
    [{ role: "claude-code", autoApprove: true }, "claude --dangerously-skip-permissions\n"],
    [{ role: "claude-code" }, "claude\n"],
    [{ role: "goose", autoApprove: true }, "goose session\n"],
    [{ role: "no-such-agent" }, null],
  ])("roleToCommand(%j) is %j", (pane, expected) => {
    expect(roleToCommand(pane)).toBe(expected);
  });
});
