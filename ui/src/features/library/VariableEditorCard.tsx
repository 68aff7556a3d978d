// One variable of the snippet editor: its placeholder, type, description, default and options.
// Values of a sensitive variable are masked until the eye button reveals them.
import { Eye, EyeOff, Plus, Shield, X } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { SnippetVariable, VariableType } from "../palette/types";
import { isSensitiveType, maskValue } from "../palette/variables";

export const VARIABLE_TYPES: readonly VariableType[] = ["text", "password", "token", "apiKey", "secret"];

export interface VariableEditorCardProps {
  variable: SnippetVariable;
  onChange: (variable: SnippetVariable) => void;
}

/** The variable with a text field set, or removed when the text is empty. */
function withText(variable: SnippetVariable, field: "defaultValue" | "description", text: string): SnippetVariable {
  const next = { ...variable };
  if (text === "") delete next[field];
  else next[field] = text;
  return next;
}

export function VariableEditorCard({ variable, onChange }: VariableEditorCardProps) {
  const { t } = useTranslation("library");
  const sensitive = isSensitiveType(variable.type);
  const [revealed, setRevealed] = useState(false);
  const [editingDefault, setEditingDefault] = useState(false);
  const [newOption, setNewOption] = useState("");
  const masked = sensitive && !revealed;
  const shown = (value: string) => (masked ? maskValue(value, 3) : value);
  const options = variable.options ?? [];
  const defaultValue = variable.defaultValue ?? "";

  function storeDefault(text: string) {
    setEditingDefault(false);
    onChange(withText(variable, "defaultValue", text.trim()));
  }

  function onDefaultKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Enter") storeDefault(event.currentTarget.value);
    else if (event.key === "Escape") {
      event.stopPropagation();
      setEditingDefault(false);
    }
  }

  function addOption() {
    const text = newOption.trim();
    if (text === "") return;
    onChange({ ...variable, options: [...options, text] });
    setNewOption("");
  }

  function removeOption(index: number) {
    const removed = options[index];
    const next = { ...variable, options: options.filter((_, i) => i !== index) };
    onChange(removed === defaultValue ? withText(next, "defaultValue", "") : next);
  }

  const typeLabel = (type: VariableType) => t(`snippetEditor.variables.variableTypes.${type}`);

  return (
    <div className={`variable-card${sensitive ? " variable-card--sensitive" : ""}`} data-testid={`variable-card-${variable.name}`}>
      <div className="variable-card__line">
        <code className="variable-card__name">{`\${${variable.name}}`}</code>
        {sensitive && (
          <>
            <span className="variable-card__badge">
              <Shield size={12} />
              {variable.type}
            </span>
            <button
              type="button"
              className="icon-button"
              onClick={() => setRevealed(!revealed)}
              aria-label={t(revealed ? "snippetEditor.variables.hideValues" : "snippetEditor.variables.showValues")}
              title={t(revealed ? "snippetEditor.variables.hideValues" : "snippetEditor.variables.showValues")}
            >
              {revealed ? <EyeOff size={14} /> : <Eye size={14} />}
            </button>
          </>
        )}
        <span className="variable-card__default">
          <span className="muted">{t("snippetEditor.variables.default")}</span>
          {editingDefault ? (
            <input
              autoFocus
              className="field field--small"
              type={masked ? "password" : "text"}
              defaultValue={defaultValue}
              placeholder={t("snippetEditor.variables.enterDefault")}
              aria-label={t("snippetEditor.variables.enterDefault")}
              onKeyDown={onDefaultKey}
              onBlur={(event) => storeDefault(event.currentTarget.value)}
            />
          ) : (
            <button
              type="button"
              className="link-button"
              title={t("snippetEditor.variables.clickToEdit")}
              onClick={() => setEditingDefault(true)}
            >
              {defaultValue ? shown(defaultValue) : t("snippetEditor.variables.clickToSet")}
            </button>
          )}
        </span>
      </div>
      <div className="variable-card__line">
        <select
          className="field field--small"
          value={variable.type ?? "text"}
          aria-label={t("snippetEditor.variables.type")}
          onChange={(event) => onChange({ ...variable, type: event.target.value as VariableType })}
        >
          {VARIABLE_TYPES.map((type) => (
            <option key={type} value={type}>
              {typeLabel(type)}
            </option>
          ))}
        </select>
        <input
          className="field field--small variable-card__description"
          value={variable.description ?? ""}
          placeholder={t("snippetEditor.variables.description")}
          aria-label={t("snippetEditor.variables.description")}
          onChange={(event) => onChange(withText(variable, "description", event.target.value))}
        />
      </div>
      {options.length > 0 && (
        <div className="variable-card__options">
          {options.map((option, index) => {
            const isDefault = option === defaultValue;
            return (
              <span key={index} className={`option-chip${isDefault ? " option-chip--default" : ""}`}>
                <button
                  type="button"
                  title={t(isDefault ? "snippetEditor.variables.removeDefault" : "snippetEditor.variables.setDefault")}
                  onClick={() => onChange(withText(variable, "defaultValue", isDefault ? "" : option))}
                >
                  {shown(option)}
                </button>
                <button
                  type="button"
                  aria-label={t("snippetEditor.variables.removeOption")}
                  title={t("snippetEditor.variables.removeOption")}
                  onClick={() => removeOption(index)}
                >
                  <X size={10} />
                </button>
              </span>
            );
          })}
        </div>
      )}
      <div className="variable-card__line">
        <input
          className="field field--small"
          type={masked ? "password" : "text"}
          value={newOption}
          placeholder={t("snippetEditor.variables.addOption")}
          aria-label={t("snippetEditor.variables.addOption")}
          onChange={(event) => setNewOption(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && addOption()}
        />
        <button type="button" className="icon-button" onClick={addOption} aria-label={t("snippetEditor.variables.addOption")}>
          <Plus size={14} />
        </button>
      </div>
    </div>
  );
}
