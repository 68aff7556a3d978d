// The saved layout presets of the terminal workspace (the `layoutPresets` setting, a JSON array);
// the settings page shows one row per kind and replaces whole entries.

export type LayoutPresetKind = "agent-shell" | "dual-agent" | "triple";

export interface LayoutPresetPane {
  role: string;
  customCommand?: string;
  autoApprove?: boolean;
}

export interface LayoutPresetConfig {
  preset: LayoutPresetKind;
  cwd: string;
  panes: LayoutPresetPane[];
}

export const LAYOUT_PRESET_KINDS: ReadonlyArray<readonly [LayoutPresetKind, string]> = [
  ["agent-shell", "Agent + Shell"],
  ["dual-agent", "Dual Agent"],
  ["triple", "Triple Layout"],
];

/** The saved entries; a text that does not parse (or is no array) is an empty list. */
export function parseLayoutPresets(text: string): LayoutPresetConfig[] {
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (entry): entry is LayoutPresetConfig =>
        entry !== null && typeof entry === "object" && typeof (entry as LayoutPresetConfig).preset === "string",
    );
  } catch {
    return [];
  }
}

/** "cwd — role, role", or null when no entry of that kind is saved. */
export function describeLayoutPreset(
  presets: LayoutPresetConfig[],
  kind: LayoutPresetKind,
  noDirectory: string,
): string | null {
  const entry = presets.find((preset) => preset.preset === kind);
  if (!entry) return null;
  const roles = (Array.isArray(entry.panes) ? entry.panes : []).map((pane) => pane.role).join(", ");
  return `${entry.cwd || noDirectory} — ${roles}`;
}

/** The list with every entry of the result's kind replaced by the result itself. */
export function replaceLayoutPreset(presets: LayoutPresetConfig[], result: LayoutPresetConfig): LayoutPresetConfig[] {
  return [
    ...presets.filter((preset) => preset.preset !== result.preset),
    { preset: result.preset, cwd: result.cwd, panes: result.panes },
  ];
}
