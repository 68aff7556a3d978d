// The companion's pixel art: 18 species on a 16 × 16 grid, their six frames, the accessories
// placed at each species' anchors, rarity glows and the particle effects.

export type Pixel = readonly [x: number, y: number, colour: string];
export type FrameName = "idle" | "blink" | "happy" | "sleep" | "walk1" | "walk2";
export const FRAMES: readonly FrameName[] = ["idle", "blink", "happy", "sleep", "walk1", "walk2"];
export const GRID = 16;

export const SPECIES = [
  "duck", "goose", "blob", "cat", "dragon", "octopus", "owl", "penguin", "turtle",
  "snail", "ghost", "axolotl", "capybara", "cactus", "robot", "rabbit", "mushroom", "chonk",
] as const;
export type Species = (typeof SPECIES)[number];
export const RARITIES = ["common", "uncommon", "rare", "epic", "legendary"] as const;

export interface Anchors {
  headX: number;
  headY: number;
  eyeY: number;
  eyeLX: number;
  eyeRX: number;
  neckY: number;
  handX: number;
  handY: number;
}

// headX headY eyeY eyeLX eyeRX neckY handX handY
const ANCHOR_TABLE: Record<Species, readonly number[]> = {
  duck: [7, 3, 4, 6, 6, 6, 13, 7],
  goose: [7, 2, 2, 7, 7, 6, 12, 7],
  blob: [7, 4, 7, 5, 10, 10, 13, 8],
  cat: [7, 4, 6, 5, 10, 8, 13, 9],
  dragon: [7, 3, 4, 6, 9, 6, 14, 7],
  octopus: [7, 2, 5, 5, 10, 7, 12, 6],
  owl: [7, 4, 5, 5, 9, 8, 12, 9],
  penguin: [7, 3, 5, 6, 9, 7, 12, 8],
  turtle: [4, 5, 5, 3, 5, 7, 13, 7],
  snail: [4, 2, 2, 4, 4, 6, 12, 6],
  ghost: [7, 2, 5, 5, 10, 8, 12, 7],
  axolotl: [7, 3, 4, 5, 10, 7, 12, 8],
  capybara: [7, 3, 5, 6, 9, 7, 12, 8],
  cactus: [7, 2, 4, 7, 8, 6, 12, 6],
  robot: [7, 3, 4, 6, 9, 7, 12, 8],
  rabbit: [7, 3, 4, 5, 10, 7, 12, 8],
  mushroom: [7, 2, 6, 6, 9, 6, 12, 8],
  chonk: [7, 2, 6, 5, 10, 8, 13, 8],
};

export function anchorsOf(species: Species): Anchors {
  const [headX, headY, eyeY, eyeLX, eyeRX, neckY, handX, handY] = ANCHOR_TABLE[species] as [number, number, number, number, number, number, number, number];
  return { headX, headY, eyeY, eyeLX, eyeRX, neckY, handX, handY };
}

/** Species drawn looking left; the others look right. */
export const FACES_LEFT: ReadonlySet<Species> = new Set<Species>(["duck", "turtle", "snail"]);
/** Species with one visible eye: eyewear has one lens. */
export const ONE_EYED: ReadonlySet<Species> = new Set<Species>(["duck", "goose", "snail"]);

const SHARED: Record<string, string> = {
  E: "#1F2937",
  W: "#FFFFFF",
  O: "#F97316",
  P: "#F9A8D4",
  R: "#EF4444",
  G: "#64748B",
  Y: "#FBBF24",
};

interface SpeciesArt {
  body: string;
  dark: string;
  light: string;
  feet: string;
  rows: readonly string[];
}

// B body, D dark, L light, F feet; E eye, W white, O orange, P pink, R red, G grey, Y gold.
const ART: Record<Species, SpeciesArt> = {
  duck: { body: "#FDE047", dark: "#CA8A04", light: "#FEF9C3", feet: "#F97316", rows: [
    "................", "................", "................", "......BBBB......",
    ".....BEBBBB.....", "...OOBBBBBB.....", ".....BBBBBB.....", "....BBBBBBBBBB..",
    "...BBBBBBBBBBBB.", "...BBBLLLLLBBBB.", "...BBBLLLLLBBB..", "....BBBBBBBBB...",
    ".....BBBBBBB....", "......F...F.....", ".....FF..FF.....", "................"] },
  goose: { body: "#F8FAFC", dark: "#94A3B8", light: "#E2E8F0", feet: "#F97316", rows: [
    "................", "......BBB.......", "......BEBOO.....", "......BBBOO.....",
    ".......BB.......", ".......BB.......", ".......BB.......", "..BBBBBBBB......",
    ".BBBBBBBBBBB....", ".BBLLLLLBBBBB...", "..BLLLLLLBBBB...", "...BBBBBBBBB....",
    ".....BBBBB......", "......F..F......", ".....FF.FF......", "................"] },
  blob: { body: "#60A5FA", dark: "#2563EB", light: "#BFDBFE", feet: "#3B82F6", rows: [
    "................", "................", "................", "................",
    "......BBBB......", "....BBBBBBBB....", "...BBBBBBBBBB...", "..BBBEBBBBEBBB..",
    "..BBBBBBBBBBBB..", "..BBBBBLLBBBBB..", "..BBBBBBBBBBBB..", "..BBBBBBBBBBBB..",
    "...BBBBBBBBBB...", "....FF....FF....", "................", "................"] },
  cat: { body: "#F59E0B", dark: "#B45309", light: "#FDE68A", feet: "#D97706", rows: [
    "................", "................", "...B........B...", "...BB......BB...",
    "...BBBBBBBBBB...", "..BBBBBBBBBBBB..", "..BBBEBBBBEBBB..", "..BBBBBPPBBBBB..",
    "...BBBBBBBBBB...", "....BBBBBBBB..D.", "....BLLLLLLB..D.", "....BLLLLLLB.D..",
    "....BBBBBBBBD...", "....F.F..F.F....", "................", "................"] },
  dragon: { body: "#22C55E", dark: "#15803D", light: "#BBF7D0", feet: "#166534", rows: [
    "................", ".....D....D.....", ".....DD..DD.....", ".....BBBBBB.....",
    "....BBEBBEBB....", "....BBBBBBBB....", ".....BBBBBB.....", "..D.BBBBBBBB.D..",
    ".DD.BBLLLLBB.DD.", ".DDDBBLLLLBBDDD.", "....BBLLLLBB....", "....BBBBBBBB.BB.",
    ".....BBBBBBBBB..", ".....F....F.....", "....FF...FF.....", "................"] },
  octopus: { body: "#F472B6", dark: "#BE185D", light: "#FBCFE8", feet: "#EC4899", rows: [
    "................", "................", ".....BBBBBB.....", "....BBBBBBBB....",
    "...BBBBBBBBBB...", "...BBEBBBBEBB...", "...BBBBBBBBBB...", "...BBBBDDBBBB...",
    "...BBBBBBBBBB...", "..BB.BB..BB.BB..", "..B..B....B..B..", ".BB.BB....BB.BB.",
    ".F...F....F...F.", "................", "................", "................"] },
  owl: { body: "#A16207", dark: "#713F12", light: "#FDE68A", feet: "#F97316", rows: [
    "................", "................", "...D.......D....", "...DBBBBBBBD....",
    "...BBBBBBBBB....", "...BWEWBWEWB....", "...BBBBOBBBB....", "...BBBBBBBBB....",
    "...BLLLLLLLB....", "...BLDLDLDLB....", "...BLLLLLLLB....", "...BBBBBBBBB....",
    "....BBBBBBB.....", ".....F...F......", "....FF..FF......", "................"] },
  penguin: { body: "#F8FAFC", dark: "#1E293B", light: "#F8FAFC", feet: "#F97316", rows: [
    "................", "................", "................", ".....DDDDDD.....",
    "....DDDDDDDD....", "....DWEDDEWD....", "....DDDOODDD....", "...DDLLLLLLDD...",
    "...DDLLLLLLDD...", "..DDDLLLLLLDDD..", "...DDLLLLLLDD...", "...DDLLLLLLDD...",
    "....DDDDDDDD....", ".....FF..FF.....", "................", "................"] },
  turtle: { body: "#86EFAC", dark: "#15803D", light: "#4ADE80", feet: "#65A30D", rows: [
    "................", "................", "................", "................",
    "..BBBB..........", ".BBEBEB.DDDDD...", ".BBBBBBDLDLDLD..", "..BBBBDLDLDLDLD.",
    ".....DLDLDLDLDD.", ".....DDDDDDDDDD.", "......BB....BB..", "......FF....FF..",
    "................", "................", "................", "................"] },
  snail: { body: "#FDE68A", dark: "#92400E", light: "#F59E0B", feet: "#FCD34D", rows: [
    "..D.............", "..D.D...........", "...BE...........", "...BB...DDDD....",
    "...BB..DLLLLD...", "...BB.DLDDDLLD..", "...BB.DLDLLDLD..", "...BB.DLDDLDLD..",
    "...BB.DLLLLLD...", "...BBB.DDDDD....", "...BBBBBBBBBBB..", "..FFFFFFFFFFFFF.",
    "................", "................", "................", "................"] },
  ghost: { body: "#F1F5F9", dark: "#64748B", light: "#E2E8F0", feet: "#CBD5E1", rows: [
    "................", "................", ".....BBBBBB.....", "....BBBBBBBB....",
    "...BBBBBBBBBB...", "...BBEBBBBEBB...", "...BBBBBBBBBB...", "...BBBBDDBBBB...",
    "...BBBBBBBBBB...", "...BBBBBBBBBB...", "...BBBBBBBBBB...", "...BB.BBBB.BB...",
    "...F...FF...F...", "................", "................", "................"] },
  axolotl: { body: "#F9A8D4", dark: "#DB2777", light: "#FCE7F3", feet: "#F472B6", rows: [
    "................", "................", ".D...........D..", "..DDBBBBBBBDD...",
    ".DDBBEBBBBEBBDD.", "...BBBBBBBBBB...", "...BBBBDDBBBB...", "....BBBBBBBB....",
    "...BBLLLLLLBB...", "...BBLLLLLLBB.BB", "...BBBBBBBBBBBB.", "....BBBBBBBB....",
    "....FF....FF....", "................", "................", "................"] },
  capybara: { body: "#B45309", dark: "#78350F", light: "#D97706", feet: "#78350F", rows: [
    "................", "................", "................", "....D......D....",
    "....BBBBBBBB....", "...BBBEBBEBBB...", "...BBBBBBBBBB...", "...BBBDDDDBBB...",
    "..BBBBBBBBBBBB..", "..BBBBBBBBBBBB..", "..BBBLLLLLLBBB..", "..BBBBBBBBBBBB..",
    "...BB......BB...", "...FF......FF...", "................", "................"] },
  cactus: { body: "#22C55E", dark: "#B45309", light: "#86EFAC", feet: "#92400E", rows: [
    "................", ".......BB.......", "......BBBB......", "......BLBB......",
    "......BEEB......", "..BB..BBBB..BB..", "..BB..BPPB..BB..", "..BBBBBBBBBBBB..",
    "......BBLB......", "......BBBB......", "......BLBB......", "....DDDDDDDD....",
    "....DDDDDDDD....", ".....DDDDDD.....", ".....F....F.....", "................"] },
  robot: { body: "#94A3B8", dark: "#334155", light: "#CBD5E1", feet: "#475569", rows: [
    "................", ".......R........", ".......G........", "....BBBBBBBB....",
    "....BWEBBEWB....", "....BBBBBBBB....", "....BBDDDDBB....", ".....BBBBBB.....",
    "...GBBBBBBBBG...", "...GBLLRLLLBG...", "...GBLLLLLLBG...", "....BBBBBBBB....",
    ".....GG..GG.....", ".....FF..FF.....", "................", "................"] },
  rabbit: { body: "#F5F5F4", dark: "#A8A29E", light: "#FFFFFF", feet: "#D6D3D1", rows: [
    "....BB....BB....", "....BP....PB....", "....BP....PB....", "...BBBBBBBBBB...",
    "...BBEBBBBEBB...", "...BBBBPPBBBB...", "....BBBBBBBB....", "....BBBBBBBB....",
    "...BBLLLLLLBB...", "...BBLLLLLLBB...", "...BBBBBBBBBB...", "....BBBBBBBB....",
    "....FF....FF....", "................", "................", "................"] },
  mushroom: { body: "#EF4444", dark: "#B91C1C", light: "#FEF3C7", feet: "#D6D3D1", rows: [
    "................", "................", ".....BBBBBB.....", "...BBWBBBBWBB...",
    "..BBBBBBWBBBBB..", "..BBWBBBBBBBWB..", "....LLELLELL....", "....LLLLLLLL....",
    ".....LLLLLL.....", ".....LLLLLL.....", ".....LLLLLL.....", ".....FF..FF.....",
    "................", "................", "................", "................"] },
  chonk: { body: "#9CA3AF", dark: "#4B5563", light: "#E5E7EB", feet: "#6B7280", rows: [
    "................", "................", "...B........B...", "..BBB......BBB..",
    "..BBBBBBBBBBBB..", ".BBBBBBBBBBBBBB.", ".BBBBEBBBBEBBBB.", ".BBBBBBPPBBBBBB.",
    ".BBBBBBBBBBBBBB.", ".BBBLLLLLLLLBBB.", ".BBBLLLLLLLLBBB.", ".BBBBBBBBBBBBBB.",
    "..BBBBBBBBBBBB..", "...FF......FF...", "................", "................"] },
};

const ZZZ = "#93C5FD";

/** The cells of one frame of a species, in drawing priority order. */
export function frameCells(species: Species, frame: FrameName): { pixels: Pixel[]; dy: number } {
  const art = ART[species];
  const colours: Record<string, string> = { ...SHARED, B: art.body, D: art.dark, L: art.light, F: art.feet };
  const anchors = anchorsOf(species);
  const pixels: Pixel[] = [];
  let dy = 0;
  if (frame === "happy") dy = -1;
  if (frame === "sleep") {
    dy = 1;
    for (const [x, y] of [[12, 0], [13, 0], [14, 0], [13, 1], [12, 2], [13, 2], [14, 2]] as const) pixels.push([x, y, ZZZ]);
  }
  if (frame === "happy") {
    pixels.push([anchors.eyeLX - 1, anchors.eyeY + 1 + dy, SHARED.P!]);
    if (!ONE_EYED.has(species)) pixels.push([anchors.eyeRX + 1, anchors.eyeY + 1 + dy, SHARED.P!]);
  }
  art.rows.forEach((row, y) => {
    [...row].forEach((cell, x) => {
      if (cell === ".") return;
      let colour = colours[cell]!;
      let px = x;
      if ((frame === "blink" || frame === "sleep") && (cell === "E" || cell === "W")) colour = art.dark;
      if (cell === "F" && frame === "walk1") px = x - 1;
      if (cell === "F" && frame === "walk2") px = x + 1;
      pixels.push([px, y + dy, colour]);
    });
  });
  return { pixels, dy };
}

/** Builds a pixel list from a small drawing; `(ax, ay)` is the anchor's place in it. */
function drawing(rows: readonly string[], ax: number, ay: number, palette: Record<string, string>): Pixel[] {
  const pixels: Pixel[] = [];
  rows.forEach((row, y) => [...row].forEach((cell, x) => cell !== "." && pixels.push([x - ax, y - ay, palette[cell] ?? SHARED[cell]!])));
  return pixels;
}

const ACC: Record<string, string> = { K: "#111827", V: "#7C3AED", N: "#92400E", A: "#4D7C0F", C: "#22D3EE", g: "#16A34A", r: "#B91C1C", S: "#334155" };

export const HATS: Record<string, Pixel[]> = {
  crown: [
    [-2, -2, "#FBBF24"], [-1, -1, "#FBBF24"], [0, -2, "#FBBF24"], [1, -1, "#FBBF24"], [2, -2, "#FBBF24"],
    [-2, -1, "#F59E0B"], [-1, -1, "#F59E0B"], [0, -1, "#F59E0B"], [1, -1, "#F59E0B"], [2, -1, "#F59E0B"],
    [0, -3, "#EF4444"],
  ],
  tophat: drawing([".KKK.", ".KKK.", ".RRR.", "KKKKK"], 2, 4, ACC),
  wizard: drawing(["..Y..", "..V..", ".VVV.", "VVYVV"], 2, 4, ACC),
  santa: drawing(["...WW", "..RR.", ".RRR.", "WWWWW"], 2, 4, ACC),
  ribbon: drawing(["PP.PP", ".PPP."], 2, 2, ACC),
  hardhat: drawing(["..YYY..", ".YYYYY.", "YYYYYYY"], 3, 3, ACC),
  gradcap: drawing(["KKKKKKK", ".KKKY.."], 3, 2, ACC),
  cowboy: drawing(["..NNN..", "NNNNNNN"], 3, 2, ACC),
  propeller: drawing(["RRYCC", "..Y..", ".GGG."], 2, 3, ACC),
  halo: drawing([".YYY.", "Y...Y"], 2, 3, ACC),
  tinyduck: drawing([".YY..", "YYYYO"], 2, 2, ACC),
  pumpkin: drawing(["..g..", ".OOO.", "OOOOO"], 2, 3, ACC),
  flowerhat: drawing(["P.Y.P", "ggggg"], 2, 2, ACC),
  armyhelmet: drawing([".AAA.", "AAAAA"], 2, 2, ACC),
  mushroomcap: drawing([".RRR.", "RWRWR"], 2, 2, ACC),
  star: drawing(["..Y..", "YYYYY", ".Y.Y."], 2, 4, ACC),
};

const LENS: Pixel[] = drawing(["SSS", "KKK"], 1, 1, ACC);
export const EYEWEAR: Record<string, { left: Pixel[]; right: Pixel[] }> = {
  sunglasses: { left: LENS, right: LENS },
  "star-eyes": { left: drawing([".Y.", "YYY", ".Y."], 1, 1, ACC), right: drawing([".Y.", "YYY", ".Y."], 1, 1, ACC) },
  "heart-eyes": { left: drawing(["R.R", "RRR", ".R."], 1, 1, ACC), right: drawing(["R.R", "RRR", ".R."], 1, 1, ACC) },
};
export const BRIDGE_COLOUR = "#334155";

export const NECKWEAR: Record<string, Pixel[]> = {
  bowtie: drawing(["R...R", "RRrRR", "R...R"], 2, 1, ACC),
  cape: drawing([".RRRRR.", "R.....R", "R.....R", "RR...RR"], 3, 0, ACC),
  vest: drawing(["NN.NN", "NNYNN", "NNNNN"], 2, -1, ACC),
};

export const HELD_ITEMS: Record<string, Pixel[]> = {
  wand: drawing(["...Y.", "..YYY", "..NY.", ".N...", "N...."], 0, 4, ACC),
  balloon: drawing([".RRR.", "RRRRR", ".RRR.", "..G..", "..G..", "..G.."], 2, 5, ACC),
  "ice-cream": drawing([".P.", "PPP", "OOO", ".O."], 1, 3, ACC),
  guitar: drawing(["N..", "N..", "OOO", "OKO", "OOO"], 0, 2, ACC),
  pizza: drawing(["OOOO", "YRYY", "YYR.", "YY..", "Y..."], 0, 1, ACC),
  "crystal-ball": drawing([".CC.", "CWCC", "CCCC", ".NN."], 1, 2, ACC),
};

export interface Outfit {
  hat: string;
  eyewear: string;
  neckwear: string;
  heldItem: string;
}

/**
 * The pixels of one picture: accessories first, then the frame; a cell keeps the first colour
 * given to it, so accessories cover the body. Cells outside the grid are dropped.
 */
export function composeSprite(species: Species, frame: FrameName, outfit: Outfit, mirrored = false): Pixel[] {
  const anchors = anchorsOf(species);
  const { pixels: body, dy } = frameCells(species, frame);
  const placed: Pixel[] = [];
  const place = (list: readonly Pixel[] | undefined, ax: number, ay: number) => {
    for (const [x, y, colour] of list ?? []) placed.push([x + ax, y + ay + dy, colour]);
  };
  place(HATS[outfit.hat], anchors.headX, anchors.headY);
  const eyewear = EYEWEAR[outfit.eyewear];
  if (eyewear) {
    place(eyewear.left, anchors.eyeLX, anchors.eyeY);
    if (!ONE_EYED.has(species)) {
      place(eyewear.right, anchors.eyeRX, anchors.eyeY);
      if (outfit.eyewear === "sunglasses") {
        for (let x = anchors.eyeLX + 2; x <= anchors.eyeRX - 2; x += 1) placed.push([x, anchors.eyeY - 1 + dy, BRIDGE_COLOUR]);
      }
    }
  }
  place(NECKWEAR[outfit.neckwear], anchors.headX, anchors.neckY);
  place(HELD_ITEMS[outfit.heldItem], anchors.handX, anchors.handY);
  placed.push(...body);

  const seen = new Set<number>();
  const result: Pixel[] = [];
  for (const [x, y, colour] of placed) {
    if (x < 0 || x >= GRID || y < 0 || y >= GRID) continue;
    const key = y * GRID + x;
    if (seen.has(key)) continue;
    seen.add(key);
    result.push([mirrored ? GRID - 1 - x : x, y, colour]);
  }
  return result;
}

export function isSpecies(value: string): value is Species {
  return (SPECIES as readonly string[]).includes(value);
}

export function rarityFilter(rarity: string, shiny: boolean): string {
  const glow: Record<string, string> = {
    uncommon: "drop-shadow(0 0 4px rgba(52, 211, 153, 0.5))",
    rare: "drop-shadow(0 0 6px rgba(96, 165, 250, 0.6))",
    epic: "drop-shadow(0 0 8px rgba(167, 139, 250, 0.7))",
    legendary: "drop-shadow(0 0 10px rgba(251, 191, 36, 0.8)) drop-shadow(0 0 20px rgba(251, 191, 36, 0.3))",
  };
  const parts = [glow[rarity], shiny ? "hue-rotate(180deg) saturate(1.3)" : undefined].filter(Boolean);
  return parts.length > 0 ? parts.join(" ") : "none";
}

export interface EffectSpec {
  chars: readonly string[];
  colours: readonly string[];
  max: number;
  speed: number;
  spread: number;
  drift: "radial" | "up" | "down" | "float";
}

const effect = (chars: string, colours: string, max: number, speed: number, spread: number, drift: EffectSpec["drift"]): EffectSpec => ({
  chars: chars.split(" "),
  colours: colours.split(" "),
  max,
  speed,
  spread,
  drift,
});

export const EFFECTS: Record<string, EffectSpec> = {
  sparkles: effect("✦ ✧ ·", "#FBBF24 #FDE68A #FFFFFF", 5, 1, 40, "radial"),
  hearts: effect("♥", "#EF4444 #F472B6 #EC4899", 4, 0.8, 35, "up"),
  flames: effect("▲ ◆", "#EF4444 #F97316 #FBBF24", 5, 1.5, 20, "up"),
  snowflakes: effect("❄ ✦ ·", "#DBEAFE #BFDBFE #FFFFFF", 6, 0.5, 45, "down"),
  "music-notes": effect("♪ ♫ ♬", "#A78BFA #C4B5FD #7C3AED", 3, 0.8, 35, "up"),
  "cherry-blossoms": effect("✿ ❀ ·", "#FBCFE8 #F9A8D4 #F472B6", 5, 0.6, 40, "down"),
  lightning: effect("⚡ ╲ ╱", "#FBBF24 #FDE68A #FFFFFF", 2, 2.5, 30, "radial"),
  stars: effect("★ ☆ ✦", "#FBBF24 #FDE68A #F59E0B", 4, 0.7, 40, "float"),
  bubbles: effect("○ ◦ ·", "#93C5FD #BFDBFE #DBEAFE", 5, 0.5, 35, "up"),
  "autumn-leaves": effect("🍂 🍁 ·", "#D97706 #EA580C #DC2626", 4, 0.6, 40, "down"),
  cloud: effect("☁ ·", "#E2E8F0 #CBD5E1 #F8FAFC", 3, 0.3, 50, "float"),
  rainbow: effect("◆ ● ■", "#EF4444 #F97316 #FBBF24 #34D399 #3B82F6 #8B5CF6", 6, 0.8, 35, "radial"),
};

export interface Particle {
  id: number;
  x: number;
  y: number;
  char: string;
  colour: string;
  opacity: number;
  scale: number;
}

/** One frame of particle motion: moved, faded, and gone at zero opacity. */
export function stepParticles(particles: readonly Particle[], spec: EffectSpec, frame: number): Particle[] {
  const next: Particle[] = [];
  for (const particle of particles) {
    const vertical = spec.drift === "up" ? -0.8 : spec.drift === "down" ? 0.6 : Math.sin(frame * 0.05 + particle.id) * 0.4;
    const horizontal = spec.drift === "radial" ? Math.cos(frame * 0.03 + particle.id * 2) * 0.5 : Math.sin(frame * 0.02 + particle.id) * 0.3;
    const opacity = particle.opacity - 0.015;
    if (opacity <= 0) continue;
    next.push({ ...particle, x: particle.x + horizontal * spec.speed, y: particle.y + vertical * spec.speed, opacity });
  }
  return next;
}
