// The keyboard shortcut sheet of the terminal workspace.
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { Dialog } from "../settings/controls";
import { KEY_LABELS, SHORTCUT_GROUPS } from "./shortcutKeys";

export function ShortcutsOverlay({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("terminal");
  return (
    <Dialog title={t("shortcuts.title")} onClose={onClose} className="shortcuts-sheet" testId="shortcuts-overlay">
      <button type="button" className="icon-button shortcuts-sheet__close" aria-label={t("shortcuts.close")} title={t("shortcuts.close")} onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
      <div className="shortcuts-sheet__groups">
        {SHORTCUT_GROUPS.map((group) => (
          <section key={group.title} className="shortcuts-sheet__group">
            <h3>{t(group.title)}</h3>
            {group.entries.map(([label, keys]) => (
              <div key={label} className="shortcuts-sheet__row">
                <span>{t(label)}</span>
                <kbd>{keys}</kbd>
              </div>
            ))}
          </section>
        ))}
      </div>
      <p className="shortcuts-sheet__footer">{t("shortcuts.footer", { key1: KEY_LABELS.sheet[0], key2: KEY_LABELS.sheet[1] })}</p>
    </Dialog>
  );
}
