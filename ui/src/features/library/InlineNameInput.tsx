// A name typed in place (a new folder, a renamed folder or tag): Return or the tick saves a
// non-blank trimmed name, Escape or the cross cancels. A rename also saves when the focus leaves.
import { Check, X } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";

export interface InlineNameInputProps {
  initial?: string;
  placeholder?: string;
  /** Leaving the input saves it (a rename) instead of cancelling an empty one. */
  saveOnBlur?: boolean;
  /** A blank name is saved too (it clears the name) instead of cancelling. */
  allowEmpty?: boolean;
  onSave: (name: string) => void;
  onCancel: () => void;
}

export function InlineNameInput({ initial = "", placeholder, saveOnBlur = false, allowEmpty = false, onSave, onCancel }: InlineNameInputProps) {
  const { t } = useTranslation("common");
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    const name = text.trim();
    if (save && (name !== "" || allowEmpty)) onSave(name);
    else onCancel();
  };
  return (
    <span className="inline-name">
      <input
        autoFocus
        className="field field--small"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder ?? t("actions.rename")}
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") finish(true);
          else if (event.key === "Escape") {
            event.stopPropagation();
            finish(false);
          }
        }}
        onBlur={() => {
          if (saveOnBlur) finish(true);
          else if (text.trim() === "" && !allowEmpty) finish(false);
        }}
      />
      <button type="button" className="icon-button" aria-label={t("actions.save")} onMouseDown={(e) => e.preventDefault()} onClick={() => finish(true)}>
        <Check size={14} />
      </button>
      <button type="button" className="icon-button" aria-label={t("actions.cancel")} onMouseDown={(e) => e.preventDefault()} onClick={() => finish(false)}>
        <X size={14} />
      </button>
    </span>
  );
}

/** Renames a named thing in place; the new name is passed on only when it differs. */
export function RenameInput<T extends { name: string }>({ item, onRename, onDone }: {
  item: T;
  onRename: (item: T, name: string) => void;
  /** The input is done with (saved or cancelled). */
  onDone: () => void;
}) {
  return (
    <InlineNameInput
      initial={item.name}
      saveOnBlur
      onSave={(name) => {
        onDone();
        if (name !== item.name) onRename(item, name);
      }}
      onCancel={onDone}
    />
  );
}
