// Lets a view's header or background move the window: a primary-button press on anything that is
// not interactive starts a native move, a double-click toggles maximized.
import type { HTMLAttributes, MouseEvent, ReactNode } from "react";
import { isDesktopShell } from "../lib/bridge";
import { currentWindow } from "../lib/host";

const INTERACTIVE = 'button, input, textarea, select, a, [role="button"], .no-drag, .xterm';

export function isInteractiveTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE) !== null;
}

type DragRegionProps = HTMLAttributes<HTMLDivElement> & { children?: ReactNode };

export function DragRegion({ children, onMouseDown, onDoubleClick, ...rest }: DragRegionProps) {
  const handleMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    onMouseDown?.(event);
    if (event.button !== 0 || event.detail > 1 || !isDesktopShell() || isInteractiveTarget(event.target)) return;
    currentWindow.startDragging().catch((error: unknown) => console.error("Failed to start dragging:", error));
  };
  const handleDoubleClick = (event: MouseEvent<HTMLDivElement>) => {
    onDoubleClick?.(event);
    if (!isDesktopShell() || isInteractiveTarget(event.target)) return;
    currentWindow.toggleMaximize().catch((error: unknown) => console.error("Failed to toggle maximize:", error));
  };
  return (
    <div {...rest} onMouseDown={handleMouseDown} onDoubleClick={handleDoubleClick}>
      {children}
    </div>
  );
}
