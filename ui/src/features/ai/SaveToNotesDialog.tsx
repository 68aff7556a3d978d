// Asks how an explanation is saved into a snippet that already has notes.
import { useTranslation } from "react-i18next";
import "./ai.css";

export interface SaveToNotesDialogProps {
  open: boolean;
  currentNotes: string;
  onAppend: () => void;
  onReplace: () => void;
  onCancel: () => void;
}

export function SaveToNotesDialog({ open, currentNotes, onAppend, onReplace, onCancel }: SaveToNotesDialogProps) {
  const { t } = useTranslation("common");
  if (!open) return null;
  return (
    <div className="ai-dialog-layer" onClick={onCancel} data-testid="save-to-notes-dialog">
      <div className="ai-dialog" role="dialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
        <header className="ai-dialog__header">
          <h2>{t("saveToNotes.title")}</h2>
        </header>
        <p>{t("saveToNotes.message")}</p>
        <section className="ai-dialog__section ai-dialog__body">
          <h3>{t("saveToNotes.currentNotes")}:</h3>
          <pre className="ai-dialog__code">{currentNotes}</pre>
        </section>
        <footer className="ai-dialog__buttons">
          <button type="button" className="ai-button" onClick={onCancel}>
            {t("actions.cancel")}
          </button>
          <button type="button" className="ai-button" onClick={onReplace}>
            {t("saveToNotes.replace")}
          </button>
          <button type="button" className="ai-button ai-button--primary" onClick={onAppend}>
            {t("saveToNotes.append")}
          </button>
        </footer>
      </div>
    </div>
  );
}
