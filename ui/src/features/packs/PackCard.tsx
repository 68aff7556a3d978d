import { useTranslation } from "react-i18next";
import { Package } from "lucide-react";
import { formatPackVersion, type PackMeta } from "./packFile";

export function PackCard({ pack, onImport }: { pack: PackMeta; onImport: (pack: PackMeta) => void }) {
  const { t, i18n } = useTranslation("settings");
  return (
    <article className="pack-card" data-testid="pack-card" data-slug={pack.slug} aria-label={pack.name}>
      <div className="pack-card__icon" aria-hidden>
        <Package size={20} />
      </div>
      <div className="pack-card__body">
        <div className="pack-card__heading">
          <h3 className="pack-card__name">{pack.name}</h3>
          {pack.author.type === "official" && <span className="pack-badge">{t("common:packs.official")}</span>}
        </div>
        <div className="pack-card__meta">
          {t(`packStore.category.${pack.category}`, { defaultValue: pack.category })} · v{formatPackVersion(pack.version)}
        </div>
        {pack.description && <p className="pack-card__description">{pack.description}</p>}
        <div className="pack-card__footer">
          {pack.stats && (
            <span className="pack-card__downloads">
              {t("packStore.downloads", { formatted: pack.stats.downloads.toLocaleString(i18n.language) })}
            </span>
          )}
          <button type="button" className="settings-button pack-card__import" onClick={() => onImport(pack)}>
            {t("common:packs.import")}
          </button>
        </div>
      </div>
    </article>
  );
}
