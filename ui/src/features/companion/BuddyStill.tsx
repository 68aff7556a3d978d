// The companion standing still (idle frame, outfit, rarity glow), for previews.
import type { BuddyConfig } from "../settings/buddyConfig";
import { PixelSprite } from "./PixelSprite";
import { composeSprite, isSpecies, rarityFilter } from "./sprites";

export function BuddyStill({ config, cell = 5 }: { config: BuddyConfig; cell?: number }) {
  const species = isSpecies(config.species) ? config.species : "blob";
  return <PixelSprite pixels={composeSprite(species, "idle", config)} cell={cell} filter={rarityFilter(config.rarity, config.shiny)} label={config.name || species} />;
}
