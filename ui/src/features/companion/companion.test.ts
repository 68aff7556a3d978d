import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { DEFAULT_BUDDY_CONFIG } from "../settings/buddyConfig";
import type { SessionActivity } from "../terminal/terminalStore";
import { CLAUDE_OFF_MS, HAPPY_MS, SLEEP_MS, resetBuddyTimers, useBuddyStore } from "./buddyStore";
import {
  BRIDGE_COLOUR,
  EYEWEAR,
  FRAMES,
  HATS,
  SPECIES,
  anchorsOf,
  composeSprite,
  frameCells,
  rarityFilter,
  stepParticles,
  EFFECTS,
  ONE_EYED,
  type Pixel,
} from "./sprites";

const bare = { hat: "none", eyewear: "none", neckwear: "none", heldItem: "none" };
const at = (pixels: readonly Pixel[], x: number, y: number) => pixels.find(([px, py]) => px === x && py === y)?.[2];

describe("the companion's drawings", () => {
  it("gives every species six frames inside the grid, each cell once", () => {
    for (const species of SPECIES) {
      for (const frame of FRAMES) {
        const pixels = composeSprite(species, frame, bare);
        expect(pixels.length, `${species} ${frame}`).toBeGreaterThan(20);
        expect(new Set(pixels.map(([x, y]) => y * 16 + x)).size).toBe(pixels.length);
        expect(pixels.every(([x, y]) => x >= 0 && x < 16 && y >= 0 && y < 16)).toBe(true);
      }
    }
  });

  it("draws each species' eyes on its eye anchors and closes them in the blink frame", () => {
    for (const species of SPECIES) {
      const { eyeLX, eyeRX, eyeY } = anchorsOf(species);
      const idle = composeSprite(species, "idle", bare);
      expect(at(idle, eyeLX, eyeY), species).toBe("#1F2937");
      if (!ONE_EYED.has(species)) expect(at(idle, eyeRX, eyeY), species).toBe("#1F2937");
      expect(at(composeSprite(species, "blink", bare), eyeLX, eyeY), species).not.toBe("#1F2937");
    }
  });

  it("gives a goose with sunglasses one lens and no bridge, a cat two lenses and a bridge", () => {
    const lens = EYEWEAR.sunglasses!.left.length;
    const count = (pixels: readonly Pixel[], colours: string[]) => pixels.filter(([, , colour]) => colours.includes(colour)).length;
    const glasses = { ...bare, eyewear: "sunglasses" };
    const lensColours = [...new Set(EYEWEAR.sunglasses!.left.map(([, , colour]) => colour))];
    const goose = composeSprite("goose", "idle", glasses);
    const cat = composeSprite("cat", "idle", glasses);
    const { eyeLX, eyeRX, eyeY } = anchorsOf("cat");
    const bridge = cat.filter(([x, y, colour]) => y === eyeY - 1 && x >= eyeLX + 2 && x <= eyeRX - 2 && colour === BRIDGE_COLOUR);
    expect(bridge).toHaveLength(eyeRX - eyeLX - 3);
    expect(count(cat, lensColours)).toBe(2 * lens + bridge.length);
    expect(count(goose, lensColours)).toBe(lens);
  });

  it("puts the crown above the head, over the body, and mirrors the whole picture", () => {
    const crowned = composeSprite("blob", "idle", { ...bare, hat: "crown" });
    const { headX, headY } = anchorsOf("blob");
    expect(at(crowned, headX, headY - 3)).toBe("#EF4444");
    expect(at(crowned, headX - 1, headY - 1)).toBe("#FBBF24");
    expect(HATS.crown).toHaveLength(11);
    const mirrored = composeSprite("blob", "idle", { ...bare, hat: "crown" }, true);
    expect(at(mirrored, 15 - (headX - 1), headY - 1)).toBe("#FBBF24");
  });

  it("lifts the happy frame and sinks the sleeping one, accessories with them", () => {
    expect(frameCells("cat", "happy").dy).toBe(-1);
    expect(frameCells("cat", "sleep").dy).toBe(1);
    const { headX, headY } = anchorsOf("cat");
    expect(at(composeSprite("cat", "happy", { ...bare, hat: "crown" }), headX, headY - 4)).toBe("#EF4444");
  });

  it("chooses the rarity glow, shiny after it", () => {
    expect(rarityFilter("common", false)).toBe("none");
    expect(rarityFilter("common", true)).toBe("hue-rotate(180deg) saturate(1.3)");
    expect(rarityFilter("rare", true)).toBe("drop-shadow(0 0 6px rgba(96, 165, 250, 0.6)) hue-rotate(180deg) saturate(1.3)");
  });

  it("moves particles by their drift and fades them out", () => {
    const particle = { id: 1, x: 0, y: 0, char: "♥", colour: "#EF4444", opacity: 0.02, scale: 1 };
    const [moved] = stepParticles([particle], EFFECTS.hearts!, 1);
    expect(moved!.y).toBeCloseTo(-0.8 * 0.8);
    expect(stepParticles([moved!], EFFECTS.hearts!, 2)).toEqual([]);
  });
});

const record = (change: Partial<SessionActivity>): SessionActivity => ({
  state: "active",
  agentType: null,
  agentPid: null,
  agentState: null,
  agentCwd: null,
  agentSessionFile: null,
  channelName: null,
  ...change,
});

describe("the companion's store", () => {
  const initial = useBuddyStore.getState();
  const store = () => useBuddyStore.getState();
  let host: FakeHost;
  beforeEach(() => {
    vi.useFakeTimers();
    resetBuddyTimers();
    useBuddyStore.setState(initial, true);
    host = installFakeHost();
  });
  afterEach(() => {
    resetBuddyTimers();
    vi.useRealTimers();
    host.uninstall();
  });

  it.each([
    ["an empty text", "", DEFAULT_BUDDY_CONFIG],
    ["invalid JSON", "{species", DEFAULT_BUDDY_CONFIG],
    ["a non-object", "[1,2]", DEFAULT_BUDDY_CONFIG],
    ["a partial object", '{"species":"cat","enabled":true}', { ...DEFAULT_BUDDY_CONFIG, species: "cat", enabled: true }],
  ])("loads %s from the settings", (_name, text, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    store().loadFromSettings(text);
    expect(store().config).toEqual(expected);
  });

  it("comes out with a Claude Code agent and leaves about three seconds after it", () => {
    store().followActivity({ s1: record({ agentType: "claude-code" }) });
    expect(store().claudeActive).toBe(true);
    store().followActivity({});
    vi.advanceTimersByTime(CLAUDE_OFF_MS - 1);
    expect(store().claudeActive).toBe(true);
    store().followActivity({ s2: record({ agentType: "claude-code" }) });
    vi.advanceTimersByTime(CLAUDE_OFF_MS);
    expect(store().claudeActive).toBe(true);
    store().followActivity({});
    vi.advanceTimersByTime(CLAUDE_OFF_MS);
    expect(store().claudeActive).toBe(false);
  });

  it("works while a pane is active, idles when quiet, sleeps after 30 s and wakes on activity", () => {
    store().updateConfig({ enabled: true });
    store().followActivity({ s1: record({ state: "active" }) });
    expect(store().mood).toBe("working");
    store().followActivity({ s1: record({ state: "waiting" }) });
    expect(store().mood).toBe("idle");
    vi.advanceTimersByTime(SLEEP_MS - 1);
    store().followActivity({ s1: record({ state: "waiting" }) });
    expect(store().mood).toBe("idle");
    vi.advanceTimersByTime(1);
    expect(store().mood).toBe("sleepy");
    store().followActivity({ s1: record({ state: "active" }) });
    expect(store().mood).toBe("working");
  });

  it("keeps its mood while disabled", () => {
    store().followActivity({ s1: record({ state: "active" }) });
    expect(store().mood).toBe("idle");
  });

  it("is happy for 1.5 s after the last click", () => {
    store().triggerHappy();
    vi.advanceTimersByTime(HAPPY_MS - 100);
    store().triggerHappy();
    vi.advanceTimersByTime(HAPPY_MS - 1);
    expect(store().moodOverride).toBe("happy");
    vi.advanceTimersByTime(1);
    expect(store().moodOverride).toBeNull();
  });

  it("takes a detected Claude Code companion only over the untouched default, and stores it", async () => {
    host.answer("detect_claude_buddy", { detected: true, name: "Pip", species: "axolotl", rarity: "mythic", shiny: true });
    host.answer("update_settings", {});
    await store().detectFromClaude();
    expect(store().config).toMatchObject({ enabled: true, name: "Pip", species: "axolotl", rarity: "common", shiny: true });
    expect(store().autoDetected).toBe(true);
    expect(JSON.parse(String((host.posted.find((message) => message.cmd === "update_settings")?.args.input as { buddyConfig: string }).buddyConfig))).toMatchObject({ name: "Pip" });

    useBuddyStore.setState({ config: { ...DEFAULT_BUDDY_CONFIG, name: "Mine" }, autoDetected: false });
    await store().detectFromClaude();
    expect(store().config.name).toBe("Mine");
    expect(store().autoDetected).toBe(false);
  });
});

describe("drawing squares", () => {
  it("joins neighbouring cells of one colour on a row and keeps every cell", async () => {
    const { runs } = await import("./PixelSprite");
    expect(runs([[2, 0, "#a"], [0, 0, "#a"], [1, 0, "#a"], [3, 0, "#b"], [0, 1, "#a"]])).toEqual([
      [0, 0, 3, "#a"],
      [3, 0, 1, "#b"],
      [0, 1, 1, "#a"],
    ]);
    const cat = composeSprite("cat", "idle", bare);
    expect(runs(cat).reduce((sum, [, , width]) => sum + width, 0)).toBe(cat.length);
  });
});
