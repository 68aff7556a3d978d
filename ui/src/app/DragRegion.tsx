// Lets a view's header move the window the way a native title bar does. Drag areas are opt-in: a
// press can move the window only when it lands on the region's own element or on an element marked
// `data-drag-surface` (a header's empty space), and it becomes a move only once the pointer has
// left the desktop's drag threshold with the button still held, which the host judges. A press and
// release in place stays an ordinary click. A double-click on a drag area toggles maximized.
import { useEffect, useRef, type HTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { isDesktopShell } from "../lib/bridge";
import { currentWindow } from "../lib/host";

// What is never a drag surface, even when marked: controls, links, draggable and editable things,
// and anything with a role a user clicks or picks.
const NEVER_A_SURFACE = [
  "button", "input", "textarea", "select", "option", "a", "label", '[draggable="true"]',
  '[contenteditable]:not([contenteditable="false"])',
  ...["button", "option", "menuitem", "menuitemcheckbox", "menuitemradio", "tab", "row", "gridcell", "treeitem",
    "listitem", "checkbox", "radio", "switch", "link", "slider"].map((role) => `[role="${role}"]`),
  ".no-drag", ".xterm",
].join(", ");

/** True when a press on `target` may move the window from the drag region `region`. */
export function isDragSurface(target: EventTarget | null, region: Element): boolean {
  if (!(target instanceof Element)) return false;
  if (target !== region && !target.hasAttribute("data-drag-surface")) return false;
  return target.closest(NEVER_A_SURFACE) === null;
}

type DragRegionProps = HTMLAttributes<HTMLDivElement> & { children?: ReactNode };

// A press waiting to become a move: where it was on the screen, and whether the host is being asked.
interface PendingPress {
  screenX: number;
  screenY: number;
  asking: boolean;
}

export function DragRegion({ children, onMouseDown, onDoubleClick, ...rest }: DragRegionProps) {
  const pending = useRef<PendingPress | null>(null);
  const stopWatching = useRef<(() => void) | null>(null);
  useEffect(() => () => stopWatching.current?.(), []);

  // Each movement with the button held asks the host once more (one question at a time) until the
  // pointer is past the threshold and the move has begun, or the button is let go.
  const watchPress = () => {
    const onMove = (event: globalThis.MouseEvent) => {
      const press = pending.current;
      if (press === null || press.asking) return;
      if ((event.buttons & 1) === 0) return stop();
      press.asking = true;
      currentWindow
        .startDragging(press.screenX, press.screenY)
        .then((started) => {
          if (started) stop();
          else if (pending.current === press) press.asking = false;
        })
        .catch((error: unknown) => {
          stop();
          console.error("Failed to start dragging:", error);
        });
    };
    const stop = () => {
      pending.current = null;
      window.removeEventListener("mousemove", onMove, true);
      window.removeEventListener("mouseup", stop, true);
      window.removeEventListener("blur", stop);
      stopWatching.current = null;
    };
    stopWatching.current?.();
    window.addEventListener("mousemove", onMove, true);
    window.addEventListener("mouseup", stop, true);
    window.addEventListener("blur", stop);
    stopWatching.current = stop;
  };

  const handleMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    onMouseDown?.(event);
    if (event.button !== 0 || event.detail > 1 || !isDesktopShell()) return;
    if (!isDragSurface(event.target, event.currentTarget)) return;
    event.preventDefault();  // a press that may become a move selects no text
    pending.current = { screenX: event.screenX, screenY: event.screenY, asking: false };
    watchPress();
  };
  const handleDoubleClick = (event: MouseEvent<HTMLDivElement>) => {
    onDoubleClick?.(event);
    if (!isDesktopShell() || !isDragSurface(event.target, event.currentTarget)) return;
    currentWindow.toggleMaximize().catch((error: unknown) => console.error("Failed to toggle maximize:", error));
  };
  return (
    <div {...rest} onMouseDown={handleMouseDown} onDoubleClick={handleDoubleClick}>
      {children}
    </div>
  );
}
