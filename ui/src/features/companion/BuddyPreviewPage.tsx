// A reference sheet of the companion's drawings: each species as a terminal-style ASCII sketch
// beside its pixel art, every still frame, and the rarity glows.
import { DEFAULT_BUDDY_CONFIG } from "../settings/buddyConfig";
import { PixelSprite } from "./PixelSprite";
import { RARITIES, SPECIES, composeSprite, rarityFilter, type FrameName, type Species } from "./sprites";
import "./companion.css";

export const ASCII_ART: Record<Species, string> = {
  duck: "   __\n <(o )___\n  ( ._> /\n   `---'",
  goose: "   _\n  (o>\n  ||\n _(_)_\n  ^^",
  blob: "  .----.\n ( o  o )\n (  --  )\n  `----'",
  cat: "  /\\_/\\\n ( o.o )\n  > ^ <\n (_____)",
  dragon: "  /\\  /\\\n ( o  o )\n<  \\__/  >\n  /|  |\\",
  octopus: "  .---.\n ( o o )\n  )   (\n /|/|\\|\\",
  owl: "  {o,o}\n  /)  )\n -\"--\"-",
  penguin: "   .-.\n  (o o)\n /(   )\\\n  ^^ ^^",
  turtle: "    ____\n o(____)\n  /\\  /\\",
  snail: " @  _\n  \\(@)\n  /__\\___",
  ghost: "  .-.\n (o o)\n | O |\n '~~~'",
  axolotl: "}(o  o){\n  (  -  )\n   `--'",
  capybara: "  n___n\n ( o o )\n (  oo  )\n  `----'",
  cactus: "   _\n  |o|  _\n _|o|_| |\n| |_|\n  [___]",
  robot: "  [T]\n [o_o]\n /|_|\\\n  | |",
  rabbit: "  (\\_/)\n  (o.o)\n  (> <)",
  mushroom: "  .-o-.\n (o   o)\n   |o|\n   |_|",
  chonk: "  /\\_/\\\n (  o o  )\n (   ^   )\n (_______)",
};

const STILL_FRAMES: readonly FrameName[] = ["idle", "blink", "happy", "sleep"];
const plain = DEFAULT_BUDDY_CONFIG;

export default function BuddyPreviewPage() {
  return (
    <main className="buddy-preview" data-testid="view-buddy-preview">
      <h1>Tessary Pixel Buddy Preview</h1>
      <p className="buddy-preview__subtitle">Official ASCII (Claude Code /buddy) vs Pixel Art (Tessary) — all 18 species</p>
      <section className="buddy-preview__grid">
        {SPECIES.map((species) => (
          <article key={species} className="buddy-preview__card" data-species={species}>
            <h2>{species}</h2>
            <div className="buddy-preview__pair">
              <figure>
                <figcaption>ASCII</figcaption>
                <pre>{ASCII_ART[species]}</pre>
              </figure>
              <figure>
                <figcaption>Pixel</figcaption>
                <PixelSprite pixels={composeSprite(species, "idle", plain)} cell={4} label={species} />
              </figure>
            </div>
          </article>
        ))}
      </section>
      <h2 className="buddy-preview__heading">All Frames (idle · blink · happy · sleep)</h2>
      <section className="buddy-preview__frames">
        {SPECIES.map((species) => (
          <div key={species} className="buddy-preview__frame-row">
            <span>{species}</span>
            {STILL_FRAMES.map((frame) => (
              <PixelSprite key={frame} pixels={composeSprite(species, frame, plain)} cell={3} label={`${species} ${frame}`} />
            ))}
          </div>
        ))}
      </section>
      <h2 className="buddy-preview__heading">Rarity Effects</h2>
      <section className="buddy-preview__rarities">
        {RARITIES.map((rarity) => (
          <figure key={rarity}>
            <PixelSprite pixels={composeSprite("cat", "idle", plain)} cell={4} filter={rarityFilter(rarity, false)} label={rarity} />
            <figcaption>{rarity}</figcaption>
          </figure>
        ))}
        <figure>
          <PixelSprite pixels={composeSprite("cat", "idle", plain)} cell={4} filter={rarityFilter("legendary", true)} label="legendary shiny" />
          <figcaption>+ shiny</figcaption>
        </figure>
      </section>
    </main>
  );
}
