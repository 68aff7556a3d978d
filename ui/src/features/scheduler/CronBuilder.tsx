// The cron builder: a visual editor (presets and one editor per field) and a raw text view of a
// five-field expression, its English sentence, and the next five runs as the scheduler computes
// them, asked 300 ms after the last change.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { schedulerApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import {
  CRON_FIELDS,
  CRON_PRESETS,
  clampInterval,
  offeredValues,
  readField,
  replaceField,
  splitCron,
  toggleValue,
  writeField,
  type CronFieldSpec,
  type FieldMode,
  type FieldValue,
} from "./cronFields";
import { describeCron } from "./scheduleModel";

export const PREVIEW_DELAY_MS = 300;

interface CronBuilderProps {
  value: string;
  timezone: string;
  onChange: (expression: string) => void;
}

/** The next runs of the expression, asked once the expression and zone have rested 300 ms. */
function useNextRuns(expression: string, timezone: string): number[] {
  const [runs, setRuns] = useState<number[]>([]);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let current = true;
    const timer = setTimeout(() => {
      schedulerApi
        .computeNextRuns(expression, timezone || undefined)
        .then((times) => current && setRuns(Array.isArray(times) ? times : []))
        .catch(() => current && setRuns([]));
    }, PREVIEW_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [expression, timezone]);
  return runs;
}

export function CronBuilder({ value, timezone, onChange }: CronBuilderProps) {
  const { t, i18n } = useTranslation("scheduler");
  const [view, setView] = useState<"visual" | "raw">("visual");
  const runs = useNextRuns(value, timezone);
  const sentence = describeCron(value);
  const fields = splitCron(value);

  const presets = (
    <div className="cron-presets" role="group" aria-label={t("cron.presets")}>
      {CRON_PRESETS.map(([key, expression]) => (
        <button
          key={key}
          type="button"
          className={`sched-chip${expression === value ? " sched-chip--active" : ""}`}
          aria-pressed={expression === value}
          data-testid={`cron-preset-${key}`}
          onClick={() => onChange(expression)}
        >
          {t(`cron.${key}`)}
        </button>
      ))}
    </div>
  );

  return (
    <div className="cron-builder" data-testid="cron-builder">
      <div className="sched-field__head">
        <span className="sched-field__label">{t("cron.label")}</span>
        <div className="sched-switch" role="tablist">
          {(["visual", "raw"] as const).map((which) => (
            <button
              key={which}
              type="button"
              role="tab"
              aria-selected={view === which}
              className={`sched-switch__button${view === which ? " sched-switch__button--active" : ""}`}
              data-testid={`cron-view-${which}`}
              onClick={() => setView(which)}
            >
              {t(`cron.${which}`)}
            </button>
          ))}
        </div>
      </div>
      {view === "raw" ? (
        <>
          <input
            className="sched-input sched-input--mono"
            value={value}
            placeholder="*/5 * * * *"
            aria-label={t("cron.label")}
            data-testid="cron-raw"
            onChange={(event) => onChange(event.target.value)}
          />
          {presets}
        </>
      ) : (
        <>
          {presets}
          {CRON_FIELDS.map((spec, index) => (
            <FieldEditor
              key={spec.id}
              spec={spec}
              text={fields[index]!}
              onChange={(field) => onChange(replaceField(value, index, field))}
            />
          ))}
        </>
      )}
      <p className={`cron-description${sentence === null ? " cron-description--invalid" : ""}`} data-testid="cron-description">
        {sentence ?? t("cron.invalidExpression")}
      </p>
      {runs.length > 0 && (
        <div className="cron-preview" data-testid="cron-preview">
          <span className="sched-field__hint">{t("cron.nextRuns")}</span>
          <ul>
            {runs.map((at) => (
              <li key={at}>{new Date(at).toLocaleString(i18n.language)}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

interface FieldEditorProps {
  spec: CronFieldSpec;
  text: string;
  onChange: (text: string) => void;
}

const MODES: ReadonlyArray<readonly [FieldMode, string]> = [
  ["every", "*"],
  ["interval", "*/n"],
  ["specific", "..."],
];

function FieldEditor({ spec, text, onChange }: FieldEditorProps) {
  const { t } = useTranslation("scheduler");
  const [state, setState] = useState<FieldValue>(() => readField(text));
  const [intervalText, setIntervalText] = useState(String(state.interval));

  // A change from outside (raw typing, a preset) is read again; our own writes read back the same.
  useEffect(() => {
    if (writeField(state) === text) return;
    const read = readField(text);
    setState((current) => ({
      mode: read.mode,
      interval: read.mode === "interval" ? read.interval : current.interval,
      values: read.mode === "specific" ? read.values : current.values,
    }));
    if (read.mode === "interval") setIntervalText(String(read.interval));
  }, [text]);

  const write = (next: FieldValue) => {
    setState(next);
    onChange(writeField(next));
  };
  const label = (value: number) => (spec.labels ? spec.labels[value - (spec.labelBase ?? 0)] : String(value));

  return (
    <div className="cron-field" data-testid={`cron-field-${spec.id}`}>
      <span className="cron-field__label">{t(`cron.${spec.id}`)}</span>
      <div className="sched-switch sched-switch--small" role="group" aria-label={t(`cron.${spec.id}`)}>
        {MODES.map(([mode, symbol]) => (
          <button
            key={mode}
            type="button"
            aria-pressed={state.mode === mode}
            className={`sched-switch__button${state.mode === mode ? " sched-switch__button--active" : ""}`}
            data-testid={`cron-${spec.id}-mode-${mode}`}
            onClick={() => write({ ...state, mode })}
          >
            {symbol}
          </button>
        ))}
      </div>
      {state.mode === "interval" && (
        <input
          type="number"
          min={1}
          max={spec.max}
          className="sched-input sched-input--number"
          aria-label={`${t(`cron.${spec.id}`)} */n`}
          data-testid={`cron-${spec.id}-interval`}
          value={intervalText}
          onChange={(event) => {
            setIntervalText(event.target.value);
            write({ ...state, interval: clampInterval(event.target.value) });
          }}
        />
      )}
      {state.mode === "specific" && (
        <div className="cron-values">
          {offeredValues(spec, state.values).map((value) => (
            <button
              key={value}
              type="button"
              aria-pressed={state.values.includes(value)}
              className={`cron-value${state.values.includes(value) ? " cron-value--on" : ""}`}
              data-testid={`cron-${spec.id}-value-${value}`}
              onClick={() => write({ ...state, values: toggleValue(state.values, value) })}
            >
              {label(value)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
