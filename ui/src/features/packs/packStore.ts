// The command-pack store: the built-in packs offered, the packs installed in this library, and the
// import of a pack's content into the library.
import { create } from "zustand";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { packsApi, type JsonRecord } from "../../lib/api";
import { useSnippetsStore } from "../library/snippetsStore";
import { OFFICIAL_PACKS, OFFICIAL_PACK_CONTENTS } from "./officialPacks";
import { formatPackVersion, type CommandPack, type PackMeta } from "./packFile";

export interface InstalledPackInfo {
  id: string;
  cloudId?: string;
  name: string;
  source: "official" | "file";
  version: string;
  installedAt: number;
  folderId?: string;
}

export interface PackImportOutcome {
  success: boolean;
  folderId?: string;
  snippetCount: number;
  tagCount: number;
  errors: string[];
}

interface PackState {
  installedPacks: InstalledPackInfo[];
  officialPacks: PackMeta[];
  isLoading: boolean;
  error: string | null;
  loadOfficialPacks: () => Promise<void>;
  loadInstalledPacks: () => Promise<void>;
  fetchPackBySlug: (slug: string) => CommandPack | null;
  importPack: (pack: CommandPack) => Promise<PackImportOutcome>;
}

function outcomeOf(answer: JsonRecord | null | undefined): PackImportOutcome {
  const value = answer ?? {};
  const errors = Array.isArray(value["errors"]) ? value["errors"].map(String) : [];
  const count = (key: string) => (typeof value[key] === "number" ? (value[key] as number) : 0);
  return {
    success: value["success"] === true && errors.length === 0,
    ...(typeof value["folderId"] === "string" ? { folderId: value["folderId"] } : {}),
    snippetCount: count("snippetCount"),
    tagCount: count("tagCount"),
    errors,
  };
}

export const usePackStore = create<PackState>((set) => ({
  installedPacks: [],
  officialPacks: [],
  isLoading: false,
  error: null,

  async loadOfficialPacks() {
    set({ isLoading: true, error: null });
    set({ officialPacks: [...OFFICIAL_PACKS], isLoading: false });
  },

  async loadInstalledPacks() {
    if (!isDesktopShell()) return;
    try {
      const packs = await packsApi.getInstalled();
      set({ installedPacks: Array.isArray(packs) ? (packs as unknown as InstalledPackInfo[]) : [] });
    } catch (error) {
      console.error("Failed to load installed packs:", error);
    }
  },

  fetchPackBySlug(slug) {
    const meta = OFFICIAL_PACKS.find((pack) => pack.slug === slug);
    const content = OFFICIAL_PACK_CONTENTS[slug];
    return meta && content ? { meta, content: structuredClone(content) } : null;
  },

  async importPack(pack) {
    let outcome: PackImportOutcome;
    try {
      outcome = outcomeOf(await packsApi.importContent(pack.content as unknown as JsonRecord));
    } catch (error) {
      console.error("Failed to import pack:", error);
      return { success: false, snippetCount: 0, tagCount: 0, errors: [errorText(error)] };
    }
    if (outcome.success) {
      const now = Date.now();
      const official = pack.meta.author.type === "official";
      const record: InstalledPackInfo = {
        id: `installed-${now}`,
        ...(official ? { cloudId: pack.meta.id } : {}),
        name: pack.meta.name,
        source: official ? "official" : "file",
        version: formatPackVersion(pack.meta.version),
        installedAt: now,
        ...(outcome.folderId ? { folderId: outcome.folderId } : {}),
      };
      try {
        await packsApi.saveInstalled(record as unknown as JsonRecord);
      } catch (error) {
        console.error("Failed to save installed pack:", error);
      }
      await usePackStore.getState().loadInstalledPacks();
    }
    // A partial import has still added rows: the library shows them either way.
    await useSnippetsStore.getState().loadData().catch((error: unknown) => console.error("Failed to reload library:", error));
    return outcome;
  },
}));
