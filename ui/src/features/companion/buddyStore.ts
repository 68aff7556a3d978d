// The companion's configuration and mood. The mood follows the terminal sessions' activity: a
// Claude Code agent in any pane brings the companion out, work keeps it busy, quiet makes it
// sleepy; a click makes it happy for a moment.
import { create } from "zustand";
import { buddyApi, settingsApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { DEFAULT_BUDDY_CONFIG, type BuddyConfig } from "../settings/buddyConfig";
import type { SessionActivity } from "../terminal/terminalStore";
import { RARITIES, isSpecies } from "./sprites";

export type Mood = "idle" | "working" | "sleepy";

export const HAPPY_MS = 1500;
export const CLAUDE_OFF_MS = 3000;
export const SLEEP_MS = 30_000;

interface BuddyState {
  config: BuddyConfig;
  mood: Mood;
  moodOverride: "happy" | null;
  autoDetected: boolean;
  claudeActive: boolean;
  loadFromSettings: (text: string) => void;
  setMood: (mood: Mood) => void;
  triggerHappy: () => void;
  updateConfig: (change: Partial<BuddyConfig>) => BuddyConfig;
  detectFromClaude: () => Promise<void>;
  followActivity: (activity: Readonly<Record<string, SessionActivity>>) => void;
}

let happyTimer: ReturnType<typeof setTimeout> | null = null;
let offTimer: ReturnType<typeof setTimeout> | null = null;
let sleepTimer: ReturnType<typeof setTimeout> | null = null;

function clear(timer: ReturnType<typeof setTimeout> | null): null {
  if (timer !== null) clearTimeout(timer);
  return null;
}

const hasClaude = (activity: Readonly<Record<string, SessionActivity>>) =>
  Object.values(activity).some((record) => record.agentType === "claude-code");

export const useBuddyStore = create<BuddyState>((set, get) => ({
  config: { ...DEFAULT_BUDDY_CONFIG },
  mood: "idle",
  moodOverride: null,
  autoDetected: false,
  claudeActive: false,

  loadFromSettings(text) {
    let stored: unknown = {};
    if (text.trim()) {
      try {
        stored = JSON.parse(text);
      } catch (failure) {
        console.error("[buddy] Failed to parse config:", failure);
      }
    }
    const overlay = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Partial<BuddyConfig>) : {};
    set({ config: { ...DEFAULT_BUDDY_CONFIG, ...overlay } });
  },

  setMood(mood) {
    set({ mood });
  },

  triggerHappy() {
    happyTimer = clear(happyTimer);
    set({ moodOverride: "happy" });
    happyTimer = setTimeout(() => {
      happyTimer = null;
      set({ moodOverride: null });
    }, HAPPY_MS);
  },

  updateConfig(change) {
    const config = { ...get().config, ...change };
    set({ config });
    return config;
  },

  async detectFromClaude() {
    if (!isDesktopShell()) return;
    let answer: Record<string, unknown> | null;
    try {
      answer = await buddyApi.detect();
    } catch (failure) {
      console.error("[buddy] Failed to detect from ~/.claude.json:", failure);
      return;
    }
    const current = get().config;
    const untouched = current.species === "blob" && current.rarity === "common" && current.name === "Buddy";
    if (!answer || answer.detected !== true || !untouched) return;
    const species = typeof answer.species === "string" && isSpecies(answer.species) ? answer.species : "blob";
    const rarity = typeof answer.rarity === "string" && (RARITIES as readonly string[]).includes(answer.rarity) ? answer.rarity : "common";
    const config: BuddyConfig = {
      ...current,
      enabled: true,
      name: typeof answer.name === "string" && answer.name ? answer.name : current.name,
      species,
      rarity,
      shiny: answer.shiny === true,
    };
    set({ config, autoDetected: true });
    try {
      await settingsApi.update({ buddyConfig: JSON.stringify(config) });
    } catch (failure) {
      console.error("[buddy] settings persist failed:", failure);
    }
  },

  followActivity(activity) {
    latestActivity = activity;
    if (hasClaude(activity)) {
      offTimer = clear(offTimer);
      if (!get().claudeActive) set({ claudeActive: true });
    } else if (get().claudeActive && offTimer === null) {
      offTimer = setTimeout(() => {
        offTimer = null;
        // the activity map may have changed meanwhile: read it again when the time is up
        if (!hasClaude(latestActivity)) set({ claudeActive: false });
      }, CLAUDE_OFF_MS);
    }

    if (!get().config.enabled) return;
    if (Object.values(activity).some((record) => record.state === "active")) {
      sleepTimer = clear(sleepTimer);
      set({ mood: "working" });
      return;
    }
    if (get().mood === "working") set({ mood: "idle" });
    if (sleepTimer === null && get().mood !== "sleepy") {
      sleepTimer = setTimeout(() => {
        sleepTimer = null;
        if (get().mood === "idle") set({ mood: "sleepy" });
      }, SLEEP_MS);
    }
  },
}));

let latestActivity: Readonly<Record<string, SessionActivity>> = {};

/** Feeds the store every new activity map of the terminal store; answers the unsubscribe. */
export function followTerminalActivity(subscribe: (listener: (activity: Readonly<Record<string, SessionActivity>>) => void) => () => void): () => void {
  return subscribe((activity) => useBuddyStore.getState().followActivity(activity));
}

/** Stops every timer (for tests and page teardown). */
export function resetBuddyTimers(): void {
  happyTimer = clear(happyTimer);
  offTimer = clear(offTimer);
  sleepTimer = clear(sleepTimer);
  latestActivity = {};
}
