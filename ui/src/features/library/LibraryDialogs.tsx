// The library's delete dialogs. Each opens with the focus on Cancel; Escape or a click beside the
// dialog cancels.
import { useEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Folder, Tag } from "../palette/types";
import type { SnippetRow } from "./libraryRows";

interface DialogButton {
  label: string;
  danger?: boolean;
  testid?: string;
  onClick: () => void;
}

function ConfirmDialog({ title, children, buttons, onCancel }: { title: string; children: ReactNode; buttons: DialogButton[]; onCancel: () => void }) {
  const { t } = useTranslation("common");
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        onCancel();
      }
    };
    document.addEventListener("keydown", escape, true);
    return () => document.removeEventListener("keydown", escape, true);
  }, [onCancel]);
  return (
    <div className="library-dialog-layer" onClick={onCancel}>
      <div className="library-dialog" role="alertdialog" aria-modal="true" aria-labelledby="library-dialog-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="library-dialog-title">{title}</h2>
        <div className="library-dialog__body">{children}</div>
        <footer className="library-dialog__buttons">
          <button ref={cancel} type="button" className="button" onClick={onCancel} data-testid="dialog-cancel">
            {t("actions.cancel")}
          </button>
          {buttons.map((button) => (
            <button
              key={button.label}
              type="button"
              className={`button${button.danger ? " button--danger" : ""}`}
              data-testid={button.testid}
              onClick={button.onClick}
            >
              {button.label}
            </button>
          ))}
        </footer>
      </div>
    </div>
  );
}

export function FolderDeleteDialog({ folder, count, onDelete, onCancel }: { folder: Folder; count: number; onDelete: (withSnippets: boolean) => void; onCancel: () => void }) {
  const { t } = useTranslation("library");
  const buttons: DialogButton[] =
    count > 0
      ? [
          { label: t("deleteFolder.keepCommands"), testid: "folder-delete-keep", onClick: () => onDelete(false) },
          { label: t("deleteFolder.deleteAll"), danger: true, testid: "folder-delete-all", onClick: () => onDelete(true) },
        ]
      : [{ label: t("deleteFolder.confirm"), danger: true, testid: "folder-delete-confirm", onClick: () => onDelete(false) }];
  return (
    <ConfirmDialog title={t("deleteFolder.title")} buttons={buttons} onCancel={onCancel}>
      <p className="library-dialog__subject">{folder.name}</p>
      {count > 0 ? (
        <>
          <p className="muted">{t("deleteFolder.contains", { count })}</p>
          <p>{t("deleteFolder.hasCommands")}</p>
        </>
      ) : (
        <p>{t("deleteFolder.confirmEmpty")}</p>
      )}
    </ConfirmDialog>
  );
}

export function TagDeleteDialog({ tag, count, onDelete, onCancel }: { tag: Tag; count: number; onDelete: () => void; onCancel: () => void }) {
  const { t } = useTranslation("library");
  return (
    <ConfirmDialog
      title={t("deleteTag.title")}
      buttons={[{ label: t("deleteTag.confirm"), danger: true, testid: "tag-delete-confirm", onClick: onDelete }]}
      onCancel={onCancel}
    >
      <p className="library-dialog__subject">{tag.name}</p>
      {count > 0 ? (
        <>
          <p className="muted">{t("deleteTag.usedBy", { count })}</p>
          <p>{t("deleteTag.message", { count })}</p>
        </>
      ) : (
        <p>{t("deleteTag.confirmEmpty")}</p>
      )}
    </ConfirmDialog>
  );
}

export function DeleteSnippetDialog({ snippet, onDelete, onCancel }: { snippet: Pick<SnippetRow, "title" | "command">; onDelete: () => void; onCancel: () => void }) {
  const { t } = useTranslation("library");
  return (
    <ConfirmDialog
      title={t("deleteSnippet.title")}
      buttons={[{ label: t("deleteSnippet.confirm"), danger: true, testid: "snippet-delete-confirm", onClick: onDelete }]}
      onCancel={onCancel}
    >
      <p>{t("deleteSnippet.message")}</p>
      <p className="library-dialog__subject">{snippet.title}</p>
      <pre className="library-dialog__command">$ {snippet.command}</pre>
    </ConfirmDialog>
  );
}
