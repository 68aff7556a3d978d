// The palette's small pieces over and under its search field: the "@" menu and the question
// before a snippet is deleted.
import { useTranslation } from "react-i18next";

export function AtMenu({ onChoose }: { onChoose: () => void }) {
  const { t } = useTranslation("palette");
  return (
    <div className="palette__at-menu" role="listbox" data-testid="at-menu">
      <div
        role="option"
        aria-selected="true"
        className="palette__at-entry palette__at-entry--selected"
        onMouseDown={(event) => event.preventDefault()}
        onClick={onChoose}
      >
        <code>@ai</code>
        <span>{t("atMenu.generate")}</span>
      </div>
      <div className="palette__at-footer">
        <kbd>↑↓</kbd>
        {t("atMenu.navigate")}
        {" · "}
        <kbd>↵</kbd>
        {t("atMenu.select")}
        {" · "}
        <kbd>Esc</kbd>
        {t("atMenu.cancel")}
      </div>
    </div>
  );
}

export function DeleteSnippetDialog({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t: tc } = useTranslation("common");
  return (
    <div className="palette-dialog-layer" onClick={onCancel} data-testid="delete-dialog">
      <div className="palette-dialog" role="alertdialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
        <h2>{tc("confirm.deleteTitle")}</h2>
        <p>{tc("confirm.deleteMessage")}</p>
        <footer className="palette-dialog__buttons">
          <button type="button" className="palette-button" onClick={onCancel}>
            {tc("actions.cancel")}
          </button>
          <button type="button" className="palette-button palette-button--danger" onClick={onConfirm} autoFocus>
            {tc("actions.delete")}
          </button>
        </footer>
      </div>
    </div>
  );
}
