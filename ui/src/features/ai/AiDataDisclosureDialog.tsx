// Tells the user what an AI request will send, and to whom, before it is sent.
import { Check, ShieldAlert, Sparkles, X } from "lucide-react";
import { useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { openUrl } from "../../lib/host";
import type { DetectedSecret } from "../palette/secretScanner";
import { disclosurePreview, providerInfo, type AiRequestType } from "./aiDisclosure";
import "./ai.css";

export interface AiDataDisclosureDialogProps {
  open: boolean;
  type: AiRequestType;
  data: string;
  provider: string;
  findings?: DetectedSecret[];
  /** Called with whether "Don't show this again" was ticked. */
  onConfirm: (dontShowAgain: boolean) => void;
  onCancel: () => void;
}

const TITLES: Record<AiRequestType, string> = {
  generate: "aiDataDisclosure.generateTitle",
  explain: "aiDataDisclosure.explainTitle",
  optimize: "aiDataDisclosure.optimizeTitle",
};

export function AiDataDisclosureDialog({ open, type, data, provider, findings = [], onConfirm, onCancel }: AiDataDisclosureDialogProps) {
  const { t } = useTranslation("common");
  const [dontShowAgain, setDontShowAgain] = useState(false);
  if (!open) return null;
  const info = providerInfo(provider);
  const items =
    type === "generate"
      ? [t("aiDataDisclosure.description"), t("aiDataDisclosure.languagePreference")]
      : [t("aiDataDisclosure.commandContent"), t("aiDataDisclosure.languagePreference")];

  return (
    <div className="ai-dialog-layer" data-testid="ai-disclosure-dialog">
      <div className="ai-dialog" role="dialog" aria-modal="true" aria-labelledby="ai-disclosure-title">
        <header className="ai-dialog__header">
          <Sparkles size={18} />
          <div style={{ flex: 1 }}>
            <h2 id="ai-disclosure-title">{t(TITLES[type])}</h2>
            <p className="ai-dialog__subtitle">{t("aiDataDisclosure.subtitle")}</p>
          </div>
          <button type="button" className="ai-icon-button" onClick={onCancel} aria-label={t("actions.close")}>
            <X size={16} />
          </button>
        </header>
        <div className="ai-dialog__body">
          {findings.length > 0 && (
            <div className="ai-dialog__warning" role="alert" data-testid="ai-disclosure-secrets">
              <strong>
                <ShieldAlert size={14} /> {t("aiDataDisclosure.secretsTitle")}
              </strong>
              <p>
                {t("aiDataDisclosure.secretsMessage", {
                  kinds: [...new Set(findings.map((finding) => t(`secretWarning.types.${finding.type}`)))].join(", "),
                })}
              </p>
            </div>
          )}
          <section className="ai-dialog__section">
            <p>{t("aiDataDisclosure.intro")}</p>
            <ul className="ai-dialog__list">
              {items.map((item) => (
                <li key={item}>
                  <Check size={14} /> {item}
                </li>
              ))}
            </ul>
          </section>
          <section className="ai-dialog__section">
            <h3>{t("aiDataDisclosure.dataToSend")}</h3>
            <pre className="ai-dialog__code" data-testid="ai-disclosure-data">
              {disclosurePreview(data)}
            </pre>
          </section>
          <p className="ai-dialog__notice" data-testid="ai-disclosure-provider">
            <Trans
              t={t}
              i18nKey="aiDataDisclosure.providerNotice"
              values={{ provider: info.name }}
              components={{ provider: <strong /> }}
            />{" "}
            {info.privacyPolicy && (
              <button
                type="button"
                className="ai-dialog__link"
                data-href={info.privacyPolicy}
                onClick={() => openUrl(info.privacyPolicy as string).catch((error: unknown) => console.error("Failed to open:", error))}
              >
                {t("aiDataDisclosure.privacyPolicy")}
              </button>
            )}
          </p>
          <label className="ai-dialog__check">
            <input
              type="checkbox"
              checked={dontShowAgain}
              onChange={(event) => setDontShowAgain(event.target.checked)}
              data-testid="ai-disclosure-dont-show"
            />
            {t("aiDataDisclosure.dontShowAgain")}
          </label>
        </div>
        <footer className="ai-dialog__buttons">
          <button type="button" className="ai-button" onClick={onCancel}>
            {t("actions.cancel")}
          </button>
          <button
            type="button"
            className="ai-button ai-button--primary"
            onClick={() => onConfirm(dontShowAgain)}
            data-testid="ai-disclosure-confirm"
            autoFocus
          >
            {t("aiDataDisclosure.confirm")}
          </button>
        </footer>
      </div>
    </div>
  );
}
