// The preview before a pack is imported: what it holds, its first five commands, and every command
// of the whole pack that the risk rules or the secret scanner flag.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Loader2 } from "lucide-react";
import { Dialog, DialogActions } from "../settings/controls";
import { ImportFlagList } from "./ImportFlagList";
import { formatPackVersion, importFlags, type CommandPack } from "./packFile";

const PREVIEW_COUNT = 5;

export function PackImportDialog({ pack, onImport, onClose }: {
  pack: CommandPack;
  onImport: () => Promise<void>;
  onClose: () => void;
}) {
  const { t } = useTranslation("common");
  const [busy, setBusy] = useState(false);
  const { folders, snippets, tags } = pack.content;
  const flags = useMemo(() => importFlags(snippets), [snippets]);
  const rest = snippets.length - PREVIEW_COUNT;
  const run = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await onImport();
    } finally {
      setBusy(false);
    }
  };
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <Dialog title={t("packs.importPack")} onClose={close} className="pack-dialog" testId="pack-import-dialog">
      <div className="pack-dialog__header">
        <span className="pack-dialog__name">{pack.meta.name}</span>
        {pack.meta.author.type === "official" && <span className="pack-badge">{t("packs.official")}</span>}
        <span className="pack-dialog__meta">
          {t(`settings:packStore.category.${pack.meta.category}`, { defaultValue: pack.meta.category })} · v
          {formatPackVersion(pack.meta.version)}
        </span>
      </div>
      {pack.meta.description && <p className="settings-dialog__message">{pack.meta.description}</p>}
      <h3 className="pack-dialog__section">{t("packs.whatsIncluded")}</h3>
      <div className="pack-dialog__counts">
        {(
          [
            [folders.length, "folder", "folders"],
            [snippets.length, "command", "commands"],
            [tags.length, "tag", "tags"],
          ] as const
        ).map(([count, one, many]) => (
          <div key={one} className="pack-dialog__count" data-count={one}>
            <strong>{count}</strong>
            <span>{t(`packs.${count === 1 ? one : many}`)}</span>
          </div>
        ))}
      </div>
      <ImportFlagList flags={flags} />
      {snippets.length > 0 && (
        <>
          <h3 className="pack-dialog__section">{t("packs.preview")}</h3>
          <ul className="pack-dialog__preview">
            {snippets.slice(0, PREVIEW_COUNT).map((snippet) => (
              <li key={snippet.localId}>
                <span className="pack-dialog__title">{snippet.title}</span>
                <code className="pack-dialog__command">{snippet.command}</code>
              </li>
            ))}
          </ul>
          {rest > 0 && <p className="settings-muted">{t("packs.moreCommands", { count: rest })}</p>}
        </>
      )}
      <DialogActions
        cancelLabel={t("packs.cancel")}
        onCancel={close}
        focusCancel
        holdCancel
        actionLabel={
          <>
            {busy && <Loader2 size={16} className="settings-spin" />}
            {busy ? t("packs.importing") : t("packs.import")}
          </>
        }
        onAction={() => void run()}
        busy={busy}
      />
    </Dialog>
  );
}

export function PackImportResultDialog({ snippetCount, tagCount, onClose }: {
  snippetCount: number;
  tagCount: number;
  onClose: () => void;
}) {
  const { t } = useTranslation("common");
  return (
    <Dialog title={t("packs.importComplete")} onClose={onClose} className="pack-dialog" testId="pack-import-result">
      <p className="settings-dialog__message">{t("packs.importSuccess")}</p>
      <div className="pack-dialog__counts">
        <div className="pack-dialog__count" data-count="snippets">
          <strong>{snippetCount}</strong>
          <span>{t("packs.commandsImported")}</span>
        </div>
        <div className="pack-dialog__count" data-count="tags">
          <strong>{tagCount}</strong>
          <span>{t("packs.tagsCreated")}</span>
        </div>
      </div>
      <div className="settings-dialog__actions">
        <button type="button" className="settings-button settings-button--primary" data-autofocus onClick={onClose}>
          {t("packs.done")}
        </button>
      </div>
    </Dialog>
  );
}
