// A pixel picture drawn as squares in an SVG.
import type { Pixel } from "./sprites";
import { GRID } from "./sprites";

/** Horizontal runs of one colour, so a picture is a few dozen squares rather than hundreds. */
export function runs(pixels: readonly Pixel[]): [x: number, y: number, width: number, colour: string][] {
  const sorted = [...pixels].sort((a, b) => a[1] - b[1] || a[0] - b[0]);
  const result: [number, number, number, string][] = [];
  for (const [x, y, colour] of sorted) {
    const last = result.at(-1);
    if (last && last[1] === y && last[0] + last[2] === x && last[3] === colour) last[2] += 1;
    else result.push([x, y, 1, colour]);
  }
  return result;
}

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
      {runs(pixels).map(([x, y, width, colour]) => (
        <rect key={y * GRID + x} x={x * cell} y={y * cell} width={width * cell} height={cell} fill={colour} />
      ))}
    </svg>
  );
}
