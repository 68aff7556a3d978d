// The "Command Packs" category of the settings page: the built-in packs with search and category,
// "Import from file…", and the import preview and result.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { FileUp, Loader2, PackageSearch, RefreshCw, Search } from "lucide-react";
import { toast } from "../../app/toastStore";
import { errorText } from "../../lib/bridge";
import { openFileDialog, readChosenFile } from "../../lib/fileDialog";
import { Select } from "../settings/controls";
import { PackCard } from "./PackCard";
import { PackImportDialog, PackImportResultDialog } from "./PackImportDialog";
import { PACK_CATEGORIES, PACK_FILE_FILTER, isValidPackFile, normalizePackMeta, type CommandPack, type PackMeta } from "./packFile";
import { usePackStore } from "./packStore";
import "./packs.css";

const ALL = "all";

/** Packs whose name, description or one of whose tags holds the text (any case), in the category. */
export function filterPacks(packs: readonly PackMeta[], query: string, category: string): PackMeta[] {
  const needle = query.trim().toLowerCase();
  return packs.filter((pack) => {
    if (category !== ALL && pack.category !== category) return false;
    if (!needle) return true;
    return (
      pack.name.toLowerCase().includes(needle) ||
      (pack.description ?? "").toLowerCase().includes(needle) ||
      pack.tags.some((tag) => tag.toLowerCase().includes(needle))
    );
  });
}

/** The pack a chosen file holds, or null when it is not a pack file. Throws when it does not parse. */
export function packFromFileText(text: string): CommandPack | null {
  const parsed: unknown = JSON.parse(text);
  if (!isValidPackFile(parsed)) return null;
  const description = typeof parsed.meta.description === "string" && parsed.meta.description !== "" ? parsed.meta.description : undefined;
  return {
    meta: normalizePackMeta({ name: parsed.meta.name, ...(description ? { description } : {}), author: { type: "user", name: "Imported" } }),
    content: parsed.content,
  };
}

export function PackStoreView() {
  const { t } = useTranslation("settings");
  const officialPacks = usePackStore((s) => s.officialPacks);
  const isLoading = usePackStore((s) => s.isLoading);
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState(ALL);
  const [preview, setPreview] = useState<CommandPack | null>(null);
  const [result, setResult] = useState<{ snippetCount: number; tagCount: number } | null>(null);

  useEffect(() => {
    void usePackStore.getState().loadOfficialPacks();
    void usePackStore.getState().loadInstalledPacks();
  }, []);

  const shown = useMemo(() => filterPacks(officialPacks, query, category), [officialPacks, query, category]);

  const importFromFile = async () => {
    let text: string;
    try {
      const path = await openFileDialog({ title: t("packStore.importDialogTitle"), filters: [PACK_FILE_FILTER] });
      if (!path) return;
      text = await readChosenFile(path);
      const pack = packFromFileText(text);
      if (!pack) {
        toast.error(t("packStore.invalidFile"));
        return;
      }
      setPreview(pack);
    } catch (error) {
      console.error("Failed to import pack from file:", error);
      toast.error(t("packStore.importFailed", { error: errorText(error) }));
    }
  };

  const installOfficial = (meta: PackMeta) => {
    const pack = usePackStore.getState().fetchPackBySlug(meta.slug);
    if (pack) setPreview(pack);
  };

  const runImport = async () => {
    if (!preview) return;
    const outcome = await usePackStore.getState().importPack(preview);
    setPreview(null);
    if (outcome.success) {
      setResult({ snippetCount: outcome.snippetCount, tagCount: outcome.tagCount });
      return;
    }
    const errors = outcome.errors.length > 0 ? outcome.errors.join("; ") : t("packStore.unknownError");
    if (outcome.snippetCount > 0 || outcome.tagCount > 0) {
      toast.error(t("packStore.importPartial", { count: outcome.snippetCount, errors }));
    } else {
      toast.error(t("packStore.importFailed", { error: errors }));
    }
  };

  const categoryOptions = [
    { value: ALL, label: t("packStore.allCategories") },
    ...PACK_CATEGORIES.map(({ key }) => ({ value: key, label: t(`packStore.category.${key}`) })),
  ];

  return (
    <div className="pack-store" data-testid="pack-store">
      <header className="pack-store__header">
        <div>
          <h2 className="pack-store__title">{t("packStore.title")}</h2>
          <p className="settings-muted">{t("packStore.subtitle")}</p>
        </div>
        <div className="pack-store__actions">
          <button type="button" className="settings-button" onClick={() => void importFromFile()}>
            <FileUp size={16} />
            {t("packStore.importFromFile")}
          </button>
          <button type="button" className="settings-button" aria-busy={isLoading} onClick={() => void usePackStore.getState().loadOfficialPacks()}>
            <RefreshCw size={16} className={isLoading ? "settings-spin" : undefined} />
            {t("packStore.refresh")}
          </button>
        </div>
      </header>
      <div className="pack-store__filters">
        <label className="pack-store__search">
          <Search size={16} aria-hidden />
          <input
            className="settings-input"
            type="search"
            value={query}
            placeholder={t("packStore.searchPlaceholder")}
            aria-label={t("packStore.searchPlaceholder")}
            onChange={(event) => setQuery(event.target.value)}
          />
        </label>
        <Select value={category} options={categoryOptions} onChange={setCategory} label={t("packStore.categoryLabel")} testId="pack-category" />
      </div>
      <h3 className="pack-store__section">{t("packStore.officialPacks")}</h3>
      {isLoading && officialPacks.length === 0 ? (
        <div className="pack-store__empty">
          <Loader2 size={20} className="settings-spin" />
        </div>
      ) : shown.length === 0 ? (
        <div className="pack-store__empty" data-testid="pack-store-empty">
          <PackageSearch size={20} aria-hidden />
          <strong>{t("packStore.noPacks")}</strong>
          <span className="settings-muted">{query.trim() ? t("packStore.tryAdjusting") : t("packStore.checkBackLater")}</span>
        </div>
      ) : (
        <div className="pack-store__grid">
          {shown.map((pack) => (
            <PackCard key={pack.id} pack={pack} onImport={installOfficial} />
          ))}
        </div>
      )}
      {preview && <PackImportDialog pack={preview} onImport={runImport} onClose={() => setPreview(null)} />}
      {result && <PackImportResultDialog {...result} onClose={() => setResult(null)} />}
    </div>
  );
}
