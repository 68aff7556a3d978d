// The controls of the settings rows: a select with its own option list, a switch, a slider, an
// icon button, a modal dialog with its row of closing buttons, and the confirm dialog built on them.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Check, ChevronDown } from "lucide-react";
import { useTranslation } from "react-i18next";

export interface SelectOption {
  value: string;
  label: string;
  description?: string;
}

interface SelectProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  label: string;
  testId?: string;
}

/** A button showing the chosen option (or the raw value) that opens the list of options. */
export function Select({ value, options, onChange, label, testId }: SelectProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const listId = useId();
  const chosen = options.findIndex((option) => option.value === value);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [open]);

  const openList = () => {
    setActive(Math.max(chosen, 0));
    setOpen(true);
  };
  const pick = (index: number) => {
    const option = options[index];
    setOpen(false);
    button.current?.focus();
    if (option && option.value !== value) onChange(option.value);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (!open) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        openList();
      }
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      setActive((index) => Math.min(index + 1, options.length - 1));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setActive((index) => Math.max(index - 1, 0));
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      pick(active);
    } else if (event.key === "Tab") {
      setOpen(false);
    }
  };

  return (
    <div className="settings-select" ref={root}>
      <button
        ref={button}
        type="button"
        className="settings-select__button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={label}
        data-testid={testId}
        data-value={value}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
      >
        <span>{chosen >= 0 ? options[chosen]!.label : value}</span>
        <ChevronDown size={16} aria-hidden />
      </button>
      {open && (
        <ul className="popover settings-select__list" role="listbox" id={listId} aria-label={label}>
          {options.map((option, index) => (
            <li
              key={option.value}
              role="option"
              aria-selected={option.value === value}
              data-value={option.value}
              className={`settings-select__option${index === active ? " settings-select__option--active" : ""}`}
              onPointerEnter={() => setActive(index)}
              onClick={() => pick(index)}
            >
              <span className="settings-select__option-text">
                <span>{option.label}</span>
                {option.description && <span className="settings-select__option-desc">{option.description}</span>}
              </span>
              {option.value === value && <Check size={16} aria-hidden />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  testId?: string;
  disabled?: boolean;
}

export function Toggle({ checked, onChange, label, testId, disabled }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className="settings-toggle"
      data-testid={testId}
      onClick={() => onChange(!checked)}
    >
      <span className="settings-toggle__thumb" />
    </button>
  );
}

interface IconButtonProps {
  /** The button's name, also shown as its tooltip. */
  label: string;
  onClick: () => void;
  children: ReactNode;
  /** The classes that draw it: the shared small square button unless a view has its own. */
  className?: string;
  testId?: string;
}

/** A button showing only an icon, named by its label for screen readers and as a tooltip. */
export function IconButton({ label, onClick, children, className = "settings-icon-button", testId }: IconButtonProps) {
  return (
    <button type="button" className={className} title={label} aria-label={label} data-testid={testId} onClick={onClick}>
      {children}
    </button>
  );
}

interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  testId?: string;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

/**
 * A modal dialog over a dimmed backdrop: focus stays inside, Escape or a click on the backdrop
 * closes it, and the focus goes back to what had it. The first element marked data-autofocus (else
 * the first focusable one) takes the focus.
 */
export function Dialog({ title, onClose, children, className, testId }: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const node = panel.current;
    const first = node?.querySelector<HTMLElement>("[data-autofocus]") ?? node?.querySelector<HTMLElement>(FOCUSABLE);
    first?.focus();
    return () => opener?.focus?.();
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      close.current();
      return;
    }
    if (event.key !== "Tab" || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="settings-dialog__backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) close.current();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className={`settings-dialog${className ? ` ${className}` : ""}`}
        data-testid={testId}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="settings-dialog__title">
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}

export interface DialogActionsProps {
  cancelLabel: string;
  onCancel: () => void;
  /** What the action button shows (a spinner may go with it). */
  actionLabel: ReactNode;
  onAction: () => void;
  /** While true the action is off and marked busy; left out, the action carries no busy mark. */
  busy?: boolean;
  /** The action is off for a reason of its own. */
  disabled?: boolean;
  /** A red action, for what cannot be undone. */
  danger?: boolean;
  /** The focus starts on the way out. */
  focusCancel?: boolean;
  /** The way out is off too while busy. */
  holdCancel?: boolean;
  actionTestId?: string;
}

/** A dialog's closing row: the way out, then the action. */
export function DialogActions({
  cancelLabel,
  onCancel,
  actionLabel,
  onAction,
  busy,
  disabled,
  danger,
  focusCancel,
  holdCancel,
  actionTestId,
}: DialogActionsProps) {
  return (
    <div className="settings-dialog__actions">
      <button
        type="button"
        className="settings-button"
        data-autofocus={focusCancel || undefined}
        disabled={holdCancel ? busy : undefined}
        onClick={onCancel}
      >
        {cancelLabel}
      </button>
      <button
        type="button"
        className={`settings-button ${danger ? "settings-button--danger" : "settings-button--primary"}`}
        data-testid={actionTestId}
        aria-busy={busy}
        disabled={busy || disabled}
        onClick={onAction}
      >
        {actionLabel}
      </button>
    </div>
  );
}

export interface ConfirmRequest {
  title: string;
  message: ReactNode;
  confirmLabel?: string;
  destructive?: boolean;
  /** Shown below the message (what the action would bring in or take away). */
  details?: ReactNode;
  /** A rejection keeps the dialog open (the caller has shown why). */
  onConfirm: () => Promise<void> | void;
}

/** A question with Cancel and a confirm button; the focus starts on Cancel. */
export function SettingsConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  const { t } = useTranslation("settings");
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await request.onConfirm();
    } catch {
      setBusy(false);
      return;
    }
    onClose();
  };
  return (
    <Dialog title={request.title} onClose={onClose} testId="settings-confirm">
      <p className="settings-dialog__message">{request.message}</p>
      {request.details}
      <DialogActions
        cancelLabel={t("nav.cancel")}
        onCancel={onClose}
        focusCancel
        actionLabel={request.confirmLabel ?? t("nav.confirm")}
        onAction={() => void confirm()}
        busy={busy}
        danger={request.destructive}
      />
    </Dialog>
  );
}
