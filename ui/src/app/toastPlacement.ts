// Where a window's toasts stand: in the first corner of the window where they cover none of the
// page's controls (top right first, 48 px below the top), so a toast never hides the button the
// user is about to press. A corner the toasts already stand in is kept while it stays clear.
export type ToastCorner = "top-right" | "bottom-right" | "bottom-left" | "top-left";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const TOAST_EDGE_PX = 16;
export const TOAST_TOP_PX = 48;
export const TOAST_CORNERS: readonly ToastCorner[] = ["top-right", "bottom-right", "bottom-left", "top-left"];

/** What a user can press, choose or type into. */
const CONTROLS =
  'button, a[href], input, select, textarea, [role="button"], [role="tab"], [role="switch"], [role="checkbox"], [role="combobox"], [role="menuitem"], [role="option"]';

/** The box the toasts take in `corner` of a `view`-sized window. */
export function cornerBox(corner: ToastCorner, width: number, height: number, view: { width: number; height: number }): Box {
  const top = corner.startsWith("top") ? TOAST_TOP_PX : view.height - TOAST_EDGE_PX - height;
  const left = corner.endsWith("right") ? view.width - TOAST_EDGE_PX - width : TOAST_EDGE_PX;
  return { left, top, right: left + width, bottom: top + height };
}

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** The first corner (`current` before the rest) whose box covers no control; with none clear, the one covering fewest. */
export function chooseToastCorner(
  size: { width: number; height: number },
  view: { width: number; height: number },
  controls: readonly Box[],
  current?: ToastCorner,
): ToastCorner {
  const order = current ? [current, ...TOAST_CORNERS.filter((corner) => corner !== current)] : TOAST_CORNERS;
  let best = order[0]!;
  let fewest = Infinity;
  for (const corner of order) {
    const box = cornerBox(corner, size.width, size.height, view);
    const covered = controls.filter((control) => overlaps(box, control)).length;
    if (covered === 0) return corner;
    if (covered < fewest) {
      best = corner;
      fewest = covered;
    }
  }
  return best;
}

/** The boxes of the controls shown in the window, those inside `own` (the toasts) left out. */
export function shownControls(own: Element): Box[] {
  const view = { width: window.innerWidth, height: window.innerHeight };
  const boxes: Box[] = [];
  for (const element of document.querySelectorAll(CONTROLS)) {
    if (own.contains(element)) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width <= 0 || rect.height <= 0) continue;
    if (rect.bottom <= 0 || rect.right <= 0 || rect.top >= view.height || rect.left >= view.width) continue;
    if (typeof element.checkVisibility === "function" && !element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
    boxes.push({ left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom });
  }
  return boxes;
}
