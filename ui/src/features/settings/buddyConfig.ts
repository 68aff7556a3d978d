// The companion's settings, kept as JSON text in the `buddyConfig` setting: every field optional,
// a missing field or a text that does not parse reads as the default.

export interface BuddyConfig {
  enabled: boolean;
  name: string;
  species: string;
  rarity: string;
  shiny: boolean;
  hat: string;
  eyewear: string;
  neckwear: string;
  effect: string;
  heldItem: string;
}

export const DEFAULT_BUDDY_CONFIG: BuddyConfig = {
  enabled: false,
  name: "Buddy",
  species: "blob",
  rarity: "common",
  shiny: false,
  hat: "none",
  eyewear: "none",
  neckwear: "none",
  effect: "none",
  heldItem: "none",
};

type Options = ReadonlyArray<readonly [string, string]>;

export const BUDDY_OPTIONS = {
  speciesOptions: [
    ["duck", "Duck"], ["goose", "Goose"], ["blob", "Blob"], ["cat", "Cat"], ["dragon", "Dragon"],
    ["octopus", "Octopus"], ["owl", "Owl"], ["penguin", "Penguin"], ["turtle", "Turtle"], ["snail", "Snail"],
    ["ghost", "Ghost"], ["axolotl", "Axolotl"], ["capybara", "Capybara"], ["cactus", "Cactus"], ["robot", "Robot"],
    ["rabbit", "Rabbit"], ["mushroom", "Mushroom"], ["chonk", "Chonk"],
  ],
  rarityOptions: [
    ["common", "Common"], ["uncommon", "Uncommon"], ["rare", "Rare"], ["epic", "Epic"], ["legendary", "Legendary"],
  ],
  hatOptions: [
    ["none", "None"], ["crown", "Crown"], ["tophat", "Top Hat"], ["wizard", "Wizard"], ["santa", "Santa"],
    ["ribbon", "Ribbon"], ["hardhat", "Hard Hat"], ["gradcap", "Grad Cap"], ["cowboy", "Cowboy"],
    ["propeller", "Propeller"], ["halo", "Halo"], ["tinyduck", "Tiny Duck"], ["pumpkin", "Pumpkin"],
    ["flowerhat", "Flower Hat"], ["armyhelmet", "Army Helmet"], ["mushroomcap", "Mushroom Cap"], ["star", "Star"],
  ],
  eyewearOptions: [["none", "None"], ["sunglasses", "Sunglasses"], ["star-eyes", "Star Eyes"], ["heart-eyes", "Heart Eyes"]],
  neckwearOptions: [["none", "None"], ["bowtie", "Bow Tie"], ["cape", "Cape"], ["vest", "Vest"]],
  effectOptions: [
    ["none", "None"], ["sparkles", "Sparkles"], ["hearts", "Hearts"], ["flames", "Flames"],
    ["snowflakes", "Snowflakes"], ["music-notes", "Music Notes"], ["cherry-blossoms", "Cherry Blossoms"],
    ["lightning", "Lightning"], ["stars", "Stars"], ["bubbles", "Bubbles"], ["autumn-leaves", "Autumn Leaves"],
    ["cloud", "Cloud"], ["rainbow", "Rainbow"],
  ],
  heldItemOptions: [
    ["none", "None"], ["wand", "Wand"], ["balloon", "Balloon"], ["ice-cream", "Ice Cream"], ["guitar", "Guitar"],
    ["pizza", "Pizza"], ["crystal-ball", "Crystal Ball"],
  ],
} as const satisfies Record<string, Options>;

export type BuddyOptionList = keyof typeof BUDDY_OPTIONS;

export const RARITY_COLORS: Record<string, string> = {
  common: "#9CA3AF",
  uncommon: "#34D399",
  rare: "#60A5FA",
  epic: "#A78BFA",
  legendary: "#FBBF24",
};

/** The row keys that edit one companion field. */
export const BUDDY_FIELDS: Record<string, keyof BuddyConfig> = {
  buddyEnabled: "enabled",
  buddySpecies: "species",
  buddyRarity: "rarity",
  buddyShiny: "shiny",
  buddyName: "name",
  buddyHat: "hat",
  buddyEyewear: "eyewear",
  buddyNeckwear: "neckwear",
  buddyEffect: "effect",
  buddyHeldItem: "heldItem",
};

/** The stored object as written (unknown text counts as {}). */
export function parseBuddyObject(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    if (value !== null && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
  } catch (error) {
    console.error("[settings] Failed to parse buddy config:", error);
    return {};
  }
  console.error("[settings] Failed to parse buddy config:", "not an object");
  return {};
}

/** The full config: each field of the right type is taken, the rest is the default. */
export function readBuddyConfig(text: string): BuddyConfig {
  const stored = parseBuddyObject(text);
  const config: BuddyConfig = { ...DEFAULT_BUDDY_CONFIG };
  for (const key of Object.keys(DEFAULT_BUDDY_CONFIG) as (keyof BuddyConfig)[]) {
    const value = stored[key];
    if (typeof value === typeof DEFAULT_BUDDY_CONFIG[key]) (config as unknown as Record<string, unknown>)[key] = value;
  }
  return config;
}
