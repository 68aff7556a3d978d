// The form's two list pickers: the time zone, and a chain target with a quick create of a new one.
// Each is a button that opens a searchable list; a click outside or Escape closes it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, Globe, Link2 } from "lucide-react";
import type { ScheduledCommand } from "./schedulerStore";

export const OFFERED_TIMEZONES = [
  "Asia/Taipei",
  "Asia/Tokyo",
  "Asia/Shanghai",
  "Asia/Hong_Kong",
  "Asia/Singapore",
  "Asia/Seoul",
  "America/New_York",
  "America/Chicago",
  "America/Denver",
  "America/Los_Angeles",
  "Europe/London",
  "Europe/Berlin",
  "Europe/Paris",
  "Australia/Sydney",
  "Pacific/Auckland",
  "UTC",
] as const;

/** The zones offered for a current zone: it comes first when the list lacks it. */
export function timezoneChoices(current: string): string[] {
  const offered: string[] = [...OFFERED_TIMEZONES];
  return current !== "" && !offered.includes(current) ? [current, ...offered] : offered;
}

/** "Asia/Hong_Kong" → "Hong Kong". */
export function zoneCity(zone: string): string {
  return (zone.split("/").pop() ?? zone).replace(/_/g, " ");
}

function contains(text: string, search: string): boolean {
  return text.toLowerCase().includes(search.trim().toLowerCase());
}

function usePopover() {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [open]);
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape" && open) {
      event.stopPropagation();
      setOpen(false);
    }
  };
  return { open, setOpen, root, onKeyDown };
}

function PickerButton({
  icon,
  text,
  open,
  onClick,
  label,
  testId,
}: {
  icon: ReactNode;
  text: string;
  open: boolean;
  onClick: () => void;
  label: string;
  testId: string;
}) {
  return (
    <button
      type="button"
      className="sched-input sched-picker__button"
      aria-haspopup="listbox"
      aria-expanded={open}
      aria-label={label}
      data-testid={testId}
      onClick={onClick}
    >
      {icon}
      <span className="sched-picker__text">{text}</span>
      <ChevronDown size={16} aria-hidden />
    </button>
  );
}

/** The search field at the top of a picker's list, focused when the list opens. */
function PickerSearch({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const { t } = useTranslation("scheduler");
  return (
    <input
      autoFocus
      className="sched-input"
      placeholder={t("form.searchPlaceholder")}
      aria-label={t("form.searchPlaceholder")}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

export function TimezonePicker({ value, onChange }: { value: string; onChange: (zone: string) => void }) {
  const { t } = useTranslation("scheduler");
  const { open, setOpen, root, onKeyDown } = usePopover();
  const [search, setSearch] = useState("");
  const zones = timezoneChoices(value).filter((zone) => contains(zone, search));

  return (
    <div className="sched-picker" ref={root} onKeyDown={onKeyDown}>
      <PickerButton
        icon={<Globe size={16} aria-hidden />}
        text={value || t("form.selectTimezone")}
        open={open}
        label={t("form.timezone")}
        testId="timezone-picker"
        onClick={() => {
          setSearch("");
          setOpen(!open);
        }}
      />
      {open && (
        <div className="popover sched-picker__panel">
          <PickerSearch value={search} onChange={setSearch} />
          <ul className="sched-picker__list" role="listbox" aria-label={t("form.timezone")}>
            {zones.length === 0 && <li className="sched-picker__empty">{t("form.noMatch")}</li>}
            {zones.map((zone) => (
              <li key={zone} role="option" aria-selected={zone === value}>
                <button
                  type="button"
                  className="popover__item sched-picker__row"
                  data-testid={`timezone-${zone}`}
                  onClick={() => {
                    onChange(zone);
                    setOpen(false);
                  }}
                >
                  <span>{zone}</span>
                  <span className="sched-picker__aside">{zoneCity(zone)}</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

interface ChainTargetPickerProps {
  value: string;
  onChange: (id: string) => void;
  schedules: readonly ScheduledCommand[];
  /** The schedule being edited, which cannot be its own target. */
  excludeId: string | null;
  label: string;
  testId: string;
  /** Creates a target; answers it, or the core's error text. */
  quickCreate: (name: string, command: string) => Promise<ScheduledCommand | string>;
}

export function ChainTargetPicker({ value, onChange, schedules, excludeId, label, testId, quickCreate }: ChainTargetPickerProps) {
  const { t } = useTranslation("scheduler");
  const { open, setOpen, root, onKeyDown } = usePopover();
  const [search, setSearch] = useState("");
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const chosen = schedules.find((s) => s.id === value);
  const others = schedules.filter((s) => s.id !== excludeId);
  const shown = others.filter((s) => contains(s.name, search));
  const canCreate = name.trim() !== "" && command.trim() !== "" && !busy;

  const close = () => {
    setOpen(false);
    setCreating(false);
  };
  const pick = (id: string) => {
    onChange(id);
    close();
  };
  const create = async () => {
    if (!canCreate) return;
    setBusy(true);
    setError(null);
    const result = await quickCreate(name.trim(), command.trim());
    setBusy(false);
    if (typeof result === "string") {
      setError(result);
      return;
    }
    setName("");
    setCommand("");
    pick(result.id);
  };

  return (
    <div className="sched-picker" ref={root} onKeyDown={onKeyDown}>
      <PickerButton
        icon={<Link2 size={16} aria-hidden />}
        text={value === "" ? t("form.none") : (chosen?.name ?? t("page.unknown"))}
        open={open}
        label={label}
        testId={testId}
        onClick={() => {
          setSearch("");
          setCreating(false);
          setOpen(!open);
        }}
      />
      {open && !creating && (
        <div className="popover sched-picker__panel">
          <PickerSearch value={search} onChange={setSearch} />
          <ul className="sched-picker__list" role="listbox" aria-label={label}>
            <li role="option" aria-selected={value === ""}>
              <button type="button" className="popover__item sched-picker__row sched-picker__row--muted" onClick={() => pick("")}>
                {t("form.none")}
              </button>
            </li>
            {others.length === 0 && search.trim() === "" && (
              <li className="sched-picker__empty">{t("form.noOtherSchedules")}</li>
            )}
            {shown.map((schedule) => (
              <li key={schedule.id} role="option" aria-selected={schedule.id === value}>
                <button
                  type="button"
                  className="popover__item sched-picker__row"
                  data-testid={`${testId}-option-${schedule.id}`}
                  onClick={() => pick(schedule.id)}
                >
                  {schedule.name}
                </button>
              </li>
            ))}
          </ul>
          <button
            type="button"
            className="sched-picker__create"
            data-testid={`${testId}-create`}
            onClick={() => {
              setError(null);
              setCreating(true);
            }}
          >
            {t("form.createNewSchedule")}
          </button>
        </div>
      )}
      {open && creating && (
        <div
          className="popover sched-picker__panel"
          data-testid={`${testId}-quick-create`}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.stopPropagation();
              setCreating(false);
            }
          }}
        >
          <span className="sched-field__label">{t("form.quickCreate")}</span>
          <input
            autoFocus
            className="sched-input"
            placeholder={t("form.quickCreateName")}
            aria-label={t("form.quickCreateName")}
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
          <input
            className="sched-input sched-input--mono"
            placeholder={t("form.quickCreateCommand")}
            aria-label={t("form.quickCreateCommand")}
            value={command}
            onChange={(event) => setCommand(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                void create();
              }
            }}
          />
          {error && (
            <p className="sched-error" role="alert">
              {error}
            </p>
          )}
          <div className="sched-picker__actions">
            <button type="button" className="settings-button" onClick={() => setCreating(false)}>
              {t("form.cancel")}
            </button>
            <button
              type="button"
              className="settings-button settings-button--primary"
              disabled={!canCreate}
              aria-busy={busy}
              onClick={() => void create()}
            >
              {t("form.createAndLink")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
