// Asks before a dangerous command is copied or pasted. Clicking outside the dialog cancels.
import { AlertTriangle, OctagonX, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { RiskRule } from "./riskRules";

export interface RiskWarningDialogProps {
  open: boolean;
  rule: RiskRule | null;
  command: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function RiskWarningDialog({ open, rule, command, onConfirm, onCancel }: RiskWarningDialogProps) {
  const { t } = useTranslation("common");
  if (!open || !rule) return null;
  const critical = rule.level === "critical";
  return (
    <div className="palette-dialog-layer" onClick={onCancel} data-testid="risk-dialog">
      <div
        className={`palette-dialog risk-dialog risk--${rule.level}`}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="risk-dialog-heading"
        onClick={(event) => event.stopPropagation()}
      >
        <header className="palette-dialog__header">
          {critical ? <OctagonX className="risk-icon" size={20} /> : <AlertTriangle className="risk-icon" size={20} />}
          <div className="palette-dialog__titles">
            <h2 id="risk-dialog-heading">{critical ? t("riskWarning.criticalTitle") : t("riskWarning.title")}</h2>
            <p className="risk-dialog__rule">{rule.title}</p>
          </div>
          <button type="button" className="palette-icon-button" onClick={onCancel} aria-label={t("actions.close")}>
            <X size={16} />
          </button>
        </header>
        <pre className="risk-dialog__command">{command}</pre>
        <p className="risk-text">{rule.description}</p>
        {rule.suggestion && (
          <p className="risk-dialog__suggestion">
            {t("riskWarning.suggestion")}: {rule.suggestion}
          </p>
        )}
        {critical && <p className="risk-dialog__irreversible">{t("riskWarning.irreversible")}</p>}
        <footer className="palette-dialog__buttons">
          {/* Cancel holds the focus: a second Return never runs a dangerous command. */}
          <button type="button" className="palette-button" onClick={onCancel} autoFocus>
            {t("actions.cancel")}
          </button>
          <button type="button" className="palette-button palette-button--danger" onClick={onConfirm}>
            {t("riskWarning.proceed")}
          </button>
        </footer>
      </div>
    </div>
  );
}
