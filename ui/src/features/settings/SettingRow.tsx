// One row of a settings category: label and description at the left, the control at the right;
// a separator is a heading with a rule. Also the hotkey recorder.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Select, Toggle, type SelectOption } from "./controls";
import { acceleratorFromKey, hotkeyCaps } from "./hotkeys";
import type { RowValue } from "./changeHandler";

export interface SettingItem {
  /** The settings key the row edits, or an action id for buttons and separators. */
  id: string;
  type: "select" | "toggle" | "slider" | "hotkey" | "button" | "permission" | "separator";
  label: string;
  description?: string;
  options?: SelectOption[];
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  buttonLabel?: string;
  variant?: "primary" | "secondary" | "danger";
  /** For button rows: what the button does. */
  onClick?: () => void;
  /** A failure to show under the row (the core's text). */
  error?: string | null;
}

interface RowProps {
  item: SettingItem;
  value: RowValue | undefined;
  onChange: (key: string, value: RowValue) => void;
  /** The permission row's control (drawn by the security category). */
  permission?: ReactNode;
}

export function SettingRow({ item, value, onChange, permission }: RowProps) {
  if (item.type === "separator") {
    return (
      <h3 className="settings-separator" data-testid={`separator-${item.id}`}>
        {item.label}
      </h3>
    );
  }
  let control: ReactNode = null;
  switch (item.type) {
    case "select":
      control = (
        <Select
          value={String(value ?? "")}
          options={item.options ?? []}
          label={item.label}
          testId={`setting-${item.id}`}
          onChange={(next) => onChange(item.id, next)}
        />
      );
      break;
    case "toggle":
      control = (
        <Toggle
          checked={value === true}
          label={item.label}
          testId={`setting-${item.id}`}
          onChange={(next) => onChange(item.id, next)}
        />
      );
      break;
    case "slider":
      control = (
        <span className="settings-slider">
          <input
            type="range"
            min={item.min}
            max={item.max}
            step={item.step}
            value={Number(value ?? 0)}
            aria-label={item.label}
            data-testid={`setting-${item.id}`}
            onChange={(event) => onChange(item.id, Number(event.target.value))}
          />
          <span className="settings-slider__value">
            {String(value)}
            {item.unit}
          </span>
        </span>
      );
      break;
    case "hotkey":
      control = (
        <HotkeyRecorder
          value={String(value ?? "")}
          label={item.label}
          testId={`setting-${item.id}`}
          onChange={(next) => onChange(item.id, next)}
        />
      );
      break;
    case "button":
      control = (
        <button
          type="button"
          className={`settings-button settings-button--${item.variant ?? "secondary"}`}
          data-testid={`setting-${item.id}`}
          onClick={item.onClick}
        >
          {item.buttonLabel}
        </button>
      );
      break;
    case "permission":
      control = permission;
      break;
  }
  return (
    <div className={`settings-row${item.type === "permission" ? " settings-row--wide" : ""}`} data-row={item.id}>
      <div className="settings-row__text">
        <div className="settings-row__label">{item.label}</div>
        {item.description && <div className="settings-row__description">{item.description}</div>}
        {item.error && (
          <div className="settings-row__error" role="alert" data-testid={`error-${item.id}`}>
            {item.error}
          </div>
        )}
      </div>
      <div className="settings-row__control">{control}</div>
    </div>
  );
}

interface RecorderProps {
  value: string;
  label: string;
  onChange: (accelerator: string) => void;
  testId?: string;
}

/** Shows the stored hotkey as key caps; a click records the next key with modifiers. */
export function HotkeyRecorder({ value, label, onChange, testId }: RecorderProps) {
  const { t } = useTranslation("settings");
  const [recording, setRecording] = useState(false);
  const caps = hotkeyCaps(value);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (!recording) return;
    if (event.key === "Tab" && !event.ctrlKey && !event.altKey && !event.metaKey) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape" && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey) {
      setRecording(false);
      return;
    }
    const accelerator = acceleratorFromKey(event);
    if (!accelerator) return;
    setRecording(false);
    onChange(accelerator);
  };

  return (
    <button
      type="button"
      className={`settings-hotkey${recording ? " settings-hotkey--recording" : ""}`}
      aria-label={label}
      aria-pressed={recording}
      data-testid={testId}
      data-value={value}
      onClick={() => setRecording(true)}
      onBlur={() => setRecording(false)}
      onKeyDown={onKeyDown}
    >
      {recording ? (
        t("nav.pressKeys")
      ) : caps.length === 0 ? (
        t("nav.clickToRecord")
      ) : (
        caps.map((cap, index) => (
          <span key={index} className="settings-hotkey__part">
            {index > 0 && <span className="settings-hotkey__plus">+</span>}
            <kbd>{cap}</kbd>
          </span>
        ))
      )}
    </button>
  );
}
