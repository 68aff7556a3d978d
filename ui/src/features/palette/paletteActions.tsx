// The action panel's entries (Command-K): the snippet actions with their keys, then the AI entries
// and the answer languages their row offers.
import { Clipboard, Pencil, Pin, SquareArrowOutUpRight, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { IS_MAC } from "../../lib/platform";
import { AI_LANGUAGES } from "../ai/aiLanguages";

export type ActionId = "copy" | "paste" | "edit" | "pin" | "delete";

export interface PaletteAction {
  id: ActionId;
  icon: ReactNode;
  label: string;
}

// Away from macOS the Command key of these labels is Control.
export function modifierLabel(label: string): string {
  return IS_MAC ? label : label.replace("⌘", "Ctrl+");
}

export const ACTIONS: PaletteAction[] = [
  { id: "copy", icon: <Clipboard size={14} />, label: "↵" },
  { id: "paste", icon: <SquareArrowOutUpRight size={14} />, label: modifierLabel("⌘↵") },
  { id: "edit", icon: <Pencil size={14} />, label: modifierLabel("⌘E") },
  { id: "pin", icon: <Pin size={14} />, label: modifierLabel("⌘P") },
  { id: "delete", icon: <Trash2 size={14} />, label: modifierLabel("⌘⌫") },
];

// The action panel's last two entries, under "AI Features".
export const AI_ENTRIES = ["explain", "optimize"] as const;
export type AiEntry = (typeof AI_ENTRIES)[number];

// The panel's language row and its arrow keys offer the first five answer languages.
export const PANEL_LANGUAGES = AI_LANGUAGES.slice(0, 5);
export const PANEL_LANGUAGE_BUTTONS = ["EN", "繁", "简", "日", "한"];
