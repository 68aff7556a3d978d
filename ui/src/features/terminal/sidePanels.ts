// The side panels beside the panes: their order, width limits and where their widths are kept.

export type SidePanelKey = "files" | "sessions" | "channel" | "snippets" | "spec";

export interface SidePanelSpec {
  key: SidePanelKey;
  label: string;
  min: number;
  max: number;
  width: number;
  storageKey: string;
}

export const SIDE_PANELS: readonly SidePanelSpec[] = [
  { key: "files", label: "panels.files", min: 400, max: 900, width: 560, storageKey: "tessary_file_panel_width" },
  { key: "sessions", label: "panels.sessions", min: 360, max: 960, width: 640, storageKey: "tessary_sessions_panel_width" },
  { key: "channel", label: "panels.channel", min: 240, max: 400, width: 288, storageKey: "tessary_channel_panel_width" },
  { key: "snippets", label: "panels.snippets", min: 240, max: 600, width: 288, storageKey: "tessary_snippet_panel_width" },
  { key: "spec", label: "panels.spec", min: 300, max: 700, width: 400, storageKey: "tessary_spec_panel_width" },
];

export const OPEN_PANEL_KEY = "tessary_active_sidebar_panel";
export const RAIL_PX = 40;
export const MIN_PANES_PX = 480;

export function panelSpec(key: SidePanelKey): SidePanelSpec {
  return SIDE_PANELS.find((panel) => panel.key === key)!;
}

/** The stored open panel; anything that is not a panel's key means none. */
export function readOpenPanel(stored: string | null): SidePanelKey | null {
  return SIDE_PANELS.some((panel) => panel.key === stored) ? (stored as SidePanelKey) : null;
}

/** A stored width, or the default when it is missing or outside the panel's limits. */
export function readPanelWidth(spec: SidePanelSpec, stored: string | null): number {
  const value = stored === null ? Number.NaN : Number(stored);
  return Number.isFinite(value) && value >= spec.min && value <= spec.max ? value : spec.width;
}

/** The width while the left edge is dragged from `pressX` to `x`. */
export function draggedWidth(spec: SidePanelSpec, startWidth: number, pressX: number, x: number, windowWidth: number): number {
  const room = Math.min(spec.max, windowWidth - RAIL_PX - MIN_PANES_PX);
  return Math.min(room, Math.max(spec.min, startWidth + pressX - x));
}

/** The width after the window became `windowWidth` wide (unchanged when the room is too small). */
export function fittedWidth(spec: SidePanelSpec, width: number, windowWidth: number): number {
  const room = windowWidth - RAIL_PX - MIN_PANES_PX;
  if (room < spec.min || width <= room) return width;
  return Math.max(spec.min, room);
}
