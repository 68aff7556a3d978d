// Layout presets of the workspace: the saved configurations (the `layoutPresets` setting) and
// what each pane of a preset types into its new session.
import { getAgentDefinition } from "../agents/agentDefinitions";
import {
  parseLayoutPresets,
  replaceLayoutPreset,
  type LayoutPresetConfig,
  type LayoutPresetKind,
  type LayoutPresetPane,
} from "../settings/layoutPresets";
import { useSettingsStore } from "../settings/settingsStore";
import { makeSplit, type PaneLeaf, type PaneNode } from "./paneTree";

export type { LayoutPresetConfig, LayoutPresetKind, LayoutPresetPane };

/** The text a new pane of this role types, or null for none. */
export function roleToCommand(pane: LayoutPresetPane): string | null {
  if (pane.role === "shell") return null;
  if (pane.role === "custom") return pane.customCommand ? `${pane.customCommand}\n` : null;
  const agent = getAgentDefinition(pane.role);
  if (!agent) return null;
  const flag = pane.autoApprove && agent.autoApproveFlag ? ` ${agent.autoApproveFlag}` : "";
  return `${agent.launchCommand}${flag}\n`;
}

export const PRESET_PANE_COUNT: Record<LayoutPresetKind, number> = { "agent-shell": 2, "dual-agent": 2, triple: 3 };

export const DEFAULT_PRESET_ROLES: Record<LayoutPresetKind, string[]> = {
  "agent-shell": ["claude-code", "shell"],
  "dual-agent": ["claude-code", "claude-code"],
  triple: ["claude-code", "shell", "shell"],
};

/** The tree of a preset over its leaves (one per pane, in pane order). */
export function presetTree(kind: LayoutPresetKind, leaves: PaneLeaf[]): PaneNode {
  const [first, second, third] = leaves as [PaneLeaf, PaneLeaf, PaneLeaf];
  switch (kind) {
    case "agent-shell":
      return makeSplit("horizontal", [first, second], [0.6, 0.4]);
    case "dual-agent":
      return makeSplit("horizontal", [first, second], [0.5, 0.5]);
    case "triple":
      return makeSplit("horizontal", [first, makeSplit("vertical", [second, third], [0.5, 0.5])], [0.5, 0.5]);
  }
}

export function loadSavedPresets(text: string = useSettingsStore.getState().settings.layoutPresets): LayoutPresetConfig[] {
  return parseLayoutPresets(text || "[]");
}

async function writePresets(presets: LayoutPresetConfig[]): Promise<void> {
  await useSettingsStore.getState().updateSettings({ layoutPresets: JSON.stringify(presets) });
}

/** Replaces the entry of the configuration's kind (it moves to the end of the list). */
export async function savePreset(config: LayoutPresetConfig): Promise<void> {
  await writePresets(replaceLayoutPreset(loadSavedPresets(), config));
}

export async function removeSavedPreset(kind: LayoutPresetKind): Promise<void> {
  await writePresets(loadSavedPresets().filter((entry) => entry.preset !== kind));
}
