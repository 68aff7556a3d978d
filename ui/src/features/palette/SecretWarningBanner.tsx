// The snippet editor's banner of hard-coded secrets found in a command: one row per finding with
// its kind, position, masked value and the placeholder it would become, and a Convert button.
import { ArrowRight, ShieldAlert, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { DetectedSecret } from "./secretScanner";
import { maskValue } from "./variables";
import "./secretWarning.css";

export interface SecretWarningBannerProps {
  findings: DetectedSecret[];
  /** Names already used by the snippet's variables, so each suggestion is a free name. */
  suggestName: (finding: DetectedSecret) => string;
  onConvert: (finding: DetectedSecret, suggestedName: string) => void;
  onDismiss: () => void;
}

export function SecretWarningBanner({ findings, suggestName, onConvert, onDismiss }: SecretWarningBannerProps) {
  const { t } = useTranslation("common");
  if (findings.length === 0) return null;
  const strong = findings.some((finding) => finding.confidence === "high");
  return (
    <div className={`secret-banner secret-banner--${strong ? "high" : "medium"}`} role="alert" data-testid="secret-banner">
      <header className="secret-banner__header">
        <ShieldAlert size={16} />
        <span>{t("secretWarning.title")}</span>
        <button type="button" className="secret-banner__close" onClick={onDismiss} aria-label={t("secretWarning.dismiss")}>
          <X size={14} />
        </button>
      </header>
      <ul className="secret-banner__rows">
        {findings.map((finding) => {
          const name = suggestName(finding);
          return (
            <li key={`${finding.startIndex}-${finding.endIndex}`} className="secret-banner__row">
              <span className="secret-banner__type">{t(`secretWarning.types.${finding.type}`)}</span>
              <span className="secret-banner__position">{t("secretWarning.atPosition", { position: finding.startIndex })}</span>
              <code>{maskValue(finding.value, 4)}</code>
              <ArrowRight size={12} />
              <code>{`\${${name}}`}</code>
              <button type="button" onClick={() => onConvert(finding, name)}>
                {t("secretWarning.convert")}
              </button>
            </li>
          );
        })}
      </ul>
      <footer className="secret-banner__footer">{t("secretWarning.footer")}</footer>
    </div>
  );
}
