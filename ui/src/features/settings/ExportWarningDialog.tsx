// The warning before a backup that holds secrets is written: which snippets hold what, and how to
// export them (everything, sensitive defaults redacted, or the affected snippets left out).
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ShieldAlert, X } from "lucide-react";
import { Dialog, DialogActions } from "./controls";
import type { ExportOption, ExportSecurityReport } from "../palette/secretScanner";

const SHOWN_TITLES = 3;

/** The first three titles in quotes, then "+N more" for the rest. */
export function titleSummary(titles: readonly string[], more: (count: number) => string): string {
  const shown = titles.slice(0, SHOWN_TITLES).map((title) => `"${title}"`).join(", ");
  const rest = titles.length - SHOWN_TITLES;
  return rest > 0 ? `${shown} ${more(rest)}` : shown;
}

export function ExportWarningDialog({ report, busy, onExport, onCancel }: {
  report: ExportSecurityReport;
  busy: boolean;
  onExport: (option: ExportOption) => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation("common");
  const [option, setOption] = useState<ExportOption>("redact");
  const more = (count: number) => t("exportWarning.more", { count });
  const withVars = report.details.filter((detail) => detail.issues.includes("sensitiveVariable")).map((d) => d.snippetTitle);
  const withSecrets = report.details.filter((detail) => detail.issues.includes("hardcodedSecret")).map((d) => d.snippetTitle);
  const safe = report.totalSnippets - report.details.length;
  const choices: [ExportOption, string, string][] = [
    ["all", t("exportWarning.optionAllLabel"), t("exportWarning.optionAllDesc")],
    ["redact", t("exportWarning.optionRedactLabel"), t("exportWarning.optionRedactDesc")],
    ["exclude", t("exportWarning.optionExcludeLabel"), t("exportWarning.optionExcludeDesc", { safe, total: report.totalSnippets })],
  ];
  const cancel = () => {
    if (!busy) onCancel();
  };
  return (
    <Dialog title={t("exportWarning.title")} onClose={cancel} className="export-warning" testId="export-warning">
      <button type="button" className="settings-icon-button export-warning__close" aria-label={t("actions.close")} onClick={cancel}>
        <X size={16} />
      </button>
      <p className="export-warning__subtitle">
        <ShieldAlert size={16} />
        {t("exportWarning.subtitle")}
      </p>
      {withVars.length > 0 && (
        <div className="export-warning__finding" data-finding="sensitiveVariable">
          <strong>{t("exportWarning.snippetsWithSensitiveVars", { count: withVars.length })}</strong>
          <span className="export-warning__titles">{titleSummary(withVars, more)}</span>
        </div>
      )}
      {withSecrets.length > 0 && (
        <div className="export-warning__finding" data-finding="hardcodedSecret">
          <strong>{t("exportWarning.snippetsWithHardcodedSecrets", { count: withSecrets.length })}</strong>
          <span className="export-warning__titles">{titleSummary(withSecrets, more)}</span>
        </div>
      )}
      <fieldset className="export-warning__options">
        <legend className="settings-dialog__group-title">{t("exportWarning.exportOptions")}</legend>
        {choices.map(([value, label, description]) => (
          <label key={value} className="export-warning__option">
            <input type="radio" name="export-option" value={value} checked={option === value} onChange={() => setOption(value)} />
            <span className="export-warning__option-text">
              <span>{label}</span>
              <span className="settings-muted">{description}</span>
            </span>
          </label>
        ))}
      </fieldset>
      {option === "all" && <p className="export-warning__danger">{t("exportWarning.allWarning")}</p>}
      {option === "redact" && withSecrets.length > 0 && (
        <p className="export-warning__note" data-testid="redact-note">
          {t("exportWarning.redactKeepsSecrets", { count: withSecrets.length })}
        </p>
      )}
      <DialogActions
        cancelLabel={t("actions.cancel")}
        onCancel={cancel}
        focusCancel
        holdCancel
        actionLabel={t("exportWarning.exportWithOptions")}
        onAction={() => onExport(option)}
        busy={busy}
      />
    </Dialog>
  );
}
