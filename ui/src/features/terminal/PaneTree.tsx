// The active tab's panes: splits as rows or columns with dividers, leaves as containers that
// borrow their session's terminal view; pane swap by drag and the hover split buttons.
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { GripHorizontal } from "lucide-react";
import { dragDivider, leavesOf, type PaneNode, type PaneSplit, type TerminalTab } from "./paneTree";
import { useTerminalStore } from "./terminalStore";
import { terminalElement, useRegistryVersion } from "./viewRegistry";

const DIVIDER_PX = 4;

interface TreeContext {
  tab: TerminalTab;
  locked: boolean;
  paneCount: number;
  drag: PaneDrag;
}

interface PaneDrag {
  source: string | null;
  target: string | null;
  begin: (paneId: string, event: ReactPointerEvent) => void;
}

export function PaneTree({ tab, locked }: { tab: TerminalTab; locked: boolean }) {
  const [source, setSource] = useState<string | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const swap = useTerminalStore((state) => state.swapPaneSessions);

  const begin = (paneId: string, event: ReactPointerEvent) => {
    event.preventDefault();
    setSource(paneId);
    const paneAt = (x: number, y: number) =>
      (document.elementFromPoint(x, y)?.closest("[data-pane-id]") as HTMLElement | null)?.dataset.paneId ?? null;
    const onMove = (move: PointerEvent) => {
      const over = paneAt(move.clientX, move.clientY);
      setTarget(over && over !== paneId ? over : null);
    };
    const onUp = (up: PointerEvent) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      const over = paneAt(up.clientX, up.clientY);
      setSource(null);
      setTarget(null);
      if (over && over !== paneId) swap(paneId, over);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  const context: TreeContext = { tab, locked, paneCount: leavesOf(tab.root).length, drag: { source, target, begin } };
  return (
    <div className="pane-tree" data-testid="pane-tree">
      <PaneNodeView node={tab.root} context={context} />
    </div>
  );
}

function PaneNodeView({ node, context }: { node: PaneNode; context: TreeContext }) {
  if (node.type === "leaf") return <SplitContainer paneId={node.id} sessionId={node.sessionId} context={context} />;
  return <SplitView split={node} context={context} />;
}

function SplitView({ split, context }: { split: PaneSplit; context: TreeContext }) {
  const ref = useRef<HTMLDivElement>(null);
  const gaps = (split.children.length - 1) * DIVIDER_PX;
  const horizontal = split.direction === "horizontal";
  return (
    <div ref={ref} className={`pane-split pane-split--${split.direction}`} data-split-id={split.id}>
      {split.children.map((child, index) => (
        <Fragment key={child.id}>
          {index > 0 && <PaneDivider split={split} index={index - 1} tabId={context.tab.id} container={ref} />}
          <div
            className="pane-split__child"
            style={{ [horizontal ? "width" : "height"]: `calc((100% - ${gaps}px) * ${split.ratios[index] ?? 0})` }}
          >
            <PaneNodeView node={child} context={context} />
          </div>
        </Fragment>
      ))}
    </div>
  );
}

function PaneDivider({
  split,
  index,
  tabId,
  container,
}: {
  split: PaneSplit;
  index: number;
  tabId: string;
  container: React.RefObject<HTMLDivElement | null>;
}) {
  const [dragging, setDragging] = useState(false);
  const update = useTerminalStore((state) => state.updatePaneRatios);
  const horizontal = split.direction === "horizontal";
  const onMouseDown = (event: React.MouseEvent) => {
    event.preventDefault();
    const box = container.current?.getBoundingClientRect();
    if (!box) return;
    const size = horizontal ? box.width : box.height;
    const start = horizontal ? event.clientX : event.clientY;
    const shares = [...split.ratios];
    setDragging(true);
    const onMove = (move: MouseEvent) => {
      const offset = (horizontal ? move.clientX : move.clientY) - start;
      update(tabId, split.id, dragDivider(shares, index, size > 0 ? offset / size : 0));
    };
    const onUp = () => {
      setDragging(false);
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };
  return (
    <div
      className={`pane-divider pane-divider--${split.direction}${dragging ? " pane-divider--active" : ""}`}
      role="separator"
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      data-testid="pane-divider"
      onMouseDown={onMouseDown}
    />
  );
}

function SplitContainer({ paneId, sessionId, context }: { paneId: string; sessionId: string; context: TreeContext }) {
  const ref = useRef<HTMLDivElement>(null);
  const container = useRef<HTMLDivElement>(null);
  const version = useRegistryVersion();
  const setFocused = useTerminalStore((state) => state.setFocusedPane);
  const { tab, locked, paneCount, drag } = context;
  const focused = tab.focusedPaneId === paneId;

  // The terminal's DOM is rendered elsewhere and moved in by hand, so React delivers none of its
  // events here: plain listeners make any press inside the pane, and any focus its terminal's
  // text area gains (a click, Tab, a call), focus this pane.
  const tabId = tab.id;
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const focusThisPane = () => setFocused(tabId, paneId);
    element.addEventListener("pointerdown", focusThisPane, true);
    element.addEventListener("focusin", focusThisPane);
    return () => {
      element.removeEventListener("pointerdown", focusThisPane, true);
      element.removeEventListener("focusin", focusThisPane);
    };
  }, [tabId, paneId, setFocused]);

  // Borrow the session's view; give it back (with its scroll offset) when leaving.
  useLayoutEffect(() => {
    const element = terminalElement(sessionId);
    const slot = ref.current;
    if (!element || !slot) return;
    const home = element.parentElement;
    const viewport = element.querySelector<HTMLElement>(".xterm-viewport");
    const kept = Number(element.dataset.scrollTop ?? "0");
    slot.appendChild(element);
    if (viewport && viewport.scrollTop === 0 && kept) viewport.scrollTop = kept;
    return () => {
      if (viewport) element.dataset.scrollTop = String(viewport.scrollTop);
      if (home && element.parentElement === slot) home.appendChild(element);
    };
  }, [sessionId, version]);

  const classes = ["split-container"];
  if (paneCount > 1 && focused) classes.push("split-container--focused");
  if (drag.source === paneId) classes.push("split-container--drag-source");
  if (drag.target === paneId) classes.push("split-container--drop-target");
  return (
    <div className={classes.join(" ")} data-pane-id={paneId} data-testid="split-container" ref={container}>
      <div ref={ref} className="split-container__view" />
      {locked && paneCount > 1 && (
        <button
          type="button"
          className="split-container__grip"
          data-testid="pane-grip"
          aria-label="⋯"
          onPointerDown={(event) => drag.begin(paneId, event)}
        >
          <GripHorizontal size={14} aria-hidden />
        </button>
      )}
      {!locked && <SplitOverlay tabId={tab.id} paneId={paneId} />}
    </div>
  );
}

type Edge = "top" | "bottom" | "left" | "right";

const EDGES: ReadonlyArray<readonly [Edge, "horizontal" | "vertical", "before" | "after", string]> = [
  ["top", "vertical", "before", "overlay.splitUp"],
  ["bottom", "vertical", "after", "overlay.splitDown"],
  ["left", "horizontal", "before", "overlay.splitLeft"],
  ["right", "horizontal", "after", "overlay.splitRight"],
];

function SplitOverlay({ tabId, paneId }: { tabId: string; paneId: string }) {
  const { t } = useTranslation("terminal");
  const [shown, setShown] = useState<Edge | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
  }, []);
  const enter = (edge: Edge) => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setShown(edge);
  };
  const leave = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setShown(null), 300);
  };
  return (
    <>
      {EDGES.map(([edge, direction, position, label]) => (
        <div key={edge} className={`split-zone split-zone--${edge}`} onMouseEnter={() => enter(edge)} onMouseLeave={leave}>
          {shown === edge && (
            <button
              type="button"
              className="split-zone__button"
              onClick={() => {
                const store = useTerminalStore.getState();
                store.setFocusedPane(tabId, paneId);
                setTimeout(() => void useTerminalStore.getState().splitFocusedPane(direction, position), 0);
              }}
            >
              {t(label)}
            </button>
          )}
        </div>
      ))}
    </>
  );
}
