// What an import would bring into the library that deserves a look first: commands the risk rules
// flag and commands holding a hard-coded secret, each with its level, title and command.
import { useTranslation } from "react-i18next";
import { TriangleAlert } from "lucide-react";
import "./packs.css";
import type { ImportFlag } from "./packFile";

export function ImportFlagList({ flags }: { flags: readonly ImportFlag[] }) {
  const { t } = useTranslation("common");
  if (flags.length === 0) return null;
  return (
    <section className="import-flags" data-testid="import-flags" aria-label={t("packs.flagsTitle", { count: flags.length })}>
      <h3 className="import-flags__title">
        <TriangleAlert size={16} />
        {t("packs.flagsTitle", { count: flags.length })}
      </h3>
      <p className="import-flags__intro">{t("packs.flagsIntro")}</p>
      <ul className="import-flags__list">
        {flags.map((flag, index) => (
          <li key={index} className="import-flags__item" data-level={flag.level}>
            <span className={`import-flags__level import-flags__level--${flag.level}`}>{t(`packs.flagLevel.${flag.level}`)}</span>
            <span className="import-flags__name">{flag.title}</span>
            <code className="import-flags__command">{flag.command}</code>
          </li>
        ))}
      </ul>
    </section>
  );
}
