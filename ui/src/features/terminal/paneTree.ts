// The pane tree of one workspace tab: leaves show sessions, splits lay their children side by side
// ("horizontal") or stacked ("vertical"). Pure functions; the store applies them.

export type SplitDirection = "horizontal" | "vertical";
export type FocusDirection = "left" | "right" | "up" | "down";

export interface PaneLeaf {
  type: "leaf";
  id: string;
  sessionId: string;
}

export interface PaneSplit {
  type: "split";
  id: string;
  direction: SplitDirection;
  ratios: number[];
  children: PaneNode[];
}

export type PaneNode = PaneLeaf | PaneSplit;

export interface TerminalTab {
  id: string;
  root: PaneNode;
  focusedPaneId: string;
  /** A name shown before the tab's chips (a channel layout's tab). */
  label?: string;
}

let idCounter = 0;

/** Pane, split and tab ids: one generator for all three. */
export function newPaneId(): string {
  idCounter += 1;
  return `pane-${Date.now()}-${idCounter}`;
}

export function makeLeaf(sessionId: string): PaneLeaf {
  return { type: "leaf", id: newPaneId(), sessionId };
}

export function makeSplit(direction: SplitDirection, children: PaneNode[], ratios?: number[]): PaneSplit {
  return { type: "split", id: newPaneId(), direction, ratios: ratios ?? equalShares(children.length), children };
}

export function equalShares(count: number): number[] {
  return Array.from({ length: count }, () => 1 / count);
}

/** Leaves in tree order (depth first, children in order). */
export function leavesOf(node: PaneNode): PaneLeaf[] {
  return node.type === "leaf" ? [node] : node.children.flatMap(leavesOf);
}

export function findLeaf(node: PaneNode, paneId: string): PaneLeaf | undefined {
  return leavesOf(node).find((leaf) => leaf.id === paneId);
}

export function firstLeaf(node: PaneNode): PaneLeaf {
  return node.type === "leaf" ? node : firstLeaf(node.children[0]!);
}

export function tabHasSession(tab: TerminalTab, sessionId: string): boolean {
  return leavesOf(tab.root).some((leaf) => leaf.sessionId === sessionId);
}

/**
 * Puts `added` next to the leaf `targetId`: into the parent split when it runs in `direction`
 * (all its shares become equal), else in place of the leaf as a new split [0.5, 0.5].
 */
export function insertBeside(
  node: PaneNode,
  targetId: string,
  added: PaneLeaf,
  direction: SplitDirection,
  position: "before" | "after",
): PaneNode {
  if (node.type === "leaf") {
    if (node.id !== targetId) return node;
    return makeSplit(direction, position === "before" ? [added, node] : [node, added], [0.5, 0.5]);
  }
  const index = node.children.findIndex((child) => child.type === "leaf" && child.id === targetId);
  if (node.direction === direction && index >= 0) {
    const children = [...node.children];
    children.splice(position === "before" ? index : index + 1, 0, added);
    return { ...node, children, ratios: equalShares(children.length) };
  }
  let changed = false;
  const children = node.children.map((child) => {
    const next = insertBeside(child, targetId, added, direction, position);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...node, children } : node;
}

/**
 * Drops the leaf and rebuilds every split bottom-up: empty splits vanish, a split of one child
 * becomes that child, the rest get equal shares. Null when nothing is left.
 */
export function removeLeaf(node: PaneNode, paneId: string): PaneNode | null {
  if (node.type === "leaf") return node.id === paneId ? null : node;
  const children = node.children.map((child) => removeLeaf(child, paneId)).filter((child): child is PaneNode => child !== null);
  if (children.length === 0) return null;
  if (children.length === 1) return children[0]!;
  return { ...node, children, ratios: equalShares(children.length) };
}

export function replaceRatios(node: PaneNode, splitId: string, ratios: number[]): PaneNode {
  if (node.type === "leaf") return node;
  if (node.id === splitId) return { ...node, ratios: [...ratios] };
  return { ...node, children: node.children.map((child) => replaceRatios(child, splitId, ratios)) };
}

/** The two leaves exchange their sessions. */
export function swapSessions(node: PaneNode, paneA: string, paneB: string): PaneNode {
  const a = findLeaf(node, paneA);
  const b = findLeaf(node, paneB);
  if (!a || !b || a === b) return node;
  const swap = (current: PaneNode): PaneNode => {
    if (current.type === "leaf") {
      if (current.id === paneA) return { ...current, sessionId: b.sessionId };
      if (current.id === paneB) return { ...current, sessionId: a.sessionId };
      return current;
    }
    return { ...current, children: current.children.map(swap) };
  };
  return swap(node);
}

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Each leaf's rectangle when the tree fills the unit square, in tree order. */
export function layoutLeaves(node: PaneNode, rect: Rect = { x: 0, y: 0, width: 1, height: 1 }): Array<[PaneLeaf, Rect]> {
  if (node.type === "leaf") return [[node, rect]];
  const placed: Array<[PaneLeaf, Rect]> = [];
  let offset = 0;
  node.children.forEach((child, index) => {
    const share = node.ratios[index] ?? 1 / node.children.length;
    const childRect =
      node.direction === "horizontal"
        ? { x: rect.x + offset * rect.width, y: rect.y, width: share * rect.width, height: rect.height }
        : { x: rect.x, y: rect.y + offset * rect.height, width: rect.width, height: share * rect.height };
    offset += share;
    placed.push(...layoutLeaves(child, childRect));
  });
  return placed;
}

/** The pane the focus moves to, or null when no pane lies that way. */
export function neighbourPane(root: PaneNode, focusedId: string, direction: FocusDirection): string | null {
  const placed = layoutLeaves(root).map(([leaf, rect]) => ({
    id: leaf.id,
    cx: rect.x + rect.width / 2,
    cy: rect.y + rect.height / 2,
  }));
  const from = placed.find((pane) => pane.id === focusedId);
  if (!from) return null;
  const beyond = (pane: { cx: number; cy: number }) => {
    switch (direction) {
      case "left":
        return pane.cx < from.cx - 0.001;
      case "right":
        return pane.cx > from.cx + 0.001;
      case "up":
        return pane.cy < from.cy - 0.001;
      case "down":
        return pane.cy > from.cy + 0.001;
    }
  };
  let best: { id: string; distance: number } | null = null;
  for (const pane of placed) {
    if (pane.id === focusedId || !beyond(pane)) continue;
    const distance = Math.abs(pane.cx - from.cx) + Math.abs(pane.cy - from.cy);
    if (best === null || distance < best.distance) best = { id: pane.id, distance };
  }
  return best?.id ?? null;
}

export const MIN_PANE_SHARE = 0.1;

/**
 * The shares after the divider between child `index` and `index + 1` moved by `delta` (a fraction
 * of the split's size); neither neighbour goes below 0.1, the others are unchanged.
 */
export function dragDivider(ratios: number[], index: number, delta: number): number[] {
  const next = [...ratios];
  let first = (ratios[index] ?? 0) + delta;
  let second = (ratios[index + 1] ?? 0) - delta;
  if (first < MIN_PANE_SHARE) {
    second -= MIN_PANE_SHARE - first;
    first = MIN_PANE_SHARE;
  }
  if (second < MIN_PANE_SHARE) {
    first -= MIN_PANE_SHARE - second;
    second = MIN_PANE_SHARE;
  }
  next[index] = first;
  next[index + 1] = second;
  return next;
}
