// The right-click menu of a terminal view.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { KEY_LABELS } from "./shortcutKeys";
import { useDismiss } from "./useDismiss";

interface Props {
  x: number;
  y: number;
  hasSelection: boolean;
  onClose: () => void;
  onCopy: () => void;
  onPaste: () => void;
  onSelectAll: () => void;
  onClear: () => void;
  onSplit: (direction: "horizontal" | "vertical") => void;
}

export function TerminalContextMenu({ x, y, hasSelection, onClose, onCopy, onPaste, onSelectAll, onClear, onSplit }: Props) {
  const { t } = useTranslation("terminal");
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose);
  const entry = (label: string, keys: string, run: () => void, disabled = false) => (
    <button
      type="button"
      role="menuitem"
      className="menu__item"
      disabled={disabled}
      onClick={() => {
        onClose();
        run();
      }}
    >
      <span>{label}</span>
      <kbd>{keys}</kbd>
    </button>
  );
  return (
    <div ref={ref} className="menu terminal-menu" role="menu" style={{ left: x, top: y }}>
      {entry(t("menu.copy"), KEY_LABELS.copy, onCopy, !hasSelection)}
      {entry(t("menu.paste"), KEY_LABELS.paste, onPaste)}
      <div className="menu__separator" role="separator" />
      {entry(t("menu.selectAll"), KEY_LABELS.selectAll, onSelectAll)}
      {entry(t("menu.clear"), KEY_LABELS.clear, onClear)}
      <div className="menu__separator" role="separator" />
      {entry(t("menu.splitRight"), KEY_LABELS.splitRight, () => onSplit("horizontal"))}
      {entry(t("menu.splitDown"), KEY_LABELS.splitDown, () => onSplit("vertical"))}
    </div>
  );
}
