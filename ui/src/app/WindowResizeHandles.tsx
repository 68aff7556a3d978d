// Invisible 6 px handles on the window's edges and corners that start a native resize.
import { currentWindow, type ResizeDirection } from "../lib/host";
import "./windowResizeHandles.css";

const HANDLES: [ResizeDirection, string][] = [
  ["North", "n"],
  ["South", "s"],
  ["West", "w"],
  ["East", "e"],
  ["NorthWest", "nw"],
  ["NorthEast", "ne"],
  ["SouthWest", "sw"],
  ["SouthEast", "se"],
];

export function WindowResizeHandles() {
  return (
    <>
      {HANDLES.map(([direction, edge]) => (
        <div
          key={edge}
          className={`resize-handle resize-handle--${edge} no-drag`}
          data-testid={`resize-${edge}`}
          aria-hidden="true"
          onMouseDown={(event) => {
            if (event.button !== 0) return;
            event.preventDefault();
            currentWindow
              .startResizeDragging(direction)
              .catch((error: unknown) => console.error("Failed to start resize:", error));
          }}
        />
      ))}
    </>
  );
}
