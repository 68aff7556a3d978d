// A pixel picture drawn as squares in an SVG.
import type { Pixel } from "./sprites";
import { GRID } from "./sprites";

export function PixelSprite({ pixels, cell, filter, label }: { pixels: readonly Pixel[]; cell: number; filter?: string; label?: string }) {
  const size = GRID * cell;
  return (
    <svg
      className="pixel-sprite"
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      shapeRendering="crispEdges"
      style={filter && filter !== "none" ? { filter } : undefined}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      {pixels.map(([x, y, colour]) => (
        <rect key={y * GRID + x} x={x * cell} y={y * cell} width={cell} height={cell} fill={colour} />
      ))}
    </svg>
  );
}
