// The schedule form in the page's left column: creates a schedule or edits one. Agent templates
// fill in a command; the time-out mode follows the command in a new form until the user picks one.
// A save the core refuses keeps the form open with its input and the core's text.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronRight, Eye, EyeOff, Plus, Trash2, X } from "lucide-react";
import { schedulerApi } from "../../lib/api";
import type { JsonRecord } from "../../lib/api/types";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { AGENT_DEFINITIONS } from "../agents/agentDefinitions";
import { Toggle } from "../settings/controls";
import { CronBuilder } from "./CronBuilder";
import { applyTemplate, formFromSchedule, NEW_FORM, scheduleInput, type FormValues, type TimeoutMode } from "./formModel";
import { ChainTargetPicker, TimezonePicker } from "./Pickers";
import { CHAIN_ONLY_CRON, createDisabled } from "./flowModel";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";

interface ScheduleFormProps {
  /** The schedule to edit; none makes a new one. */
  schedule: ScheduledCommand | null;
  /** Saves the input; answers the core's error text, or null when it was saved. */
  onSave: (input: JsonRecord) => Promise<string | null>;
  onCancel: () => void;
  /** Opens the folder chooser; answers the chosen folder or null. Absent: no Browse button. */
  chooseFolder?: (title: string) => Promise<string | null>;
}

/**
 * Follows the command with the time-out mode: empty → "total", else "idle" when the command starts
 * a known agent. Only the newest command's answer counts; a failed check changes nothing.
 */
export function useAgentTimeoutMode(
  command: string,
  active: boolean,
  setMode: (mode: TimeoutMode) => void,
  detect: (command: string) => Promise<string | null> = (c) => schedulerApi.detectAgentFromCommand(c),
) {
  const latest = useRef(0);
  const setModeRef = useRef(setMode);
  setModeRef.current = setMode;
  const detectRef = useRef(detect);
  detectRef.current = detect;
  useEffect(() => {
    if (!active) {
      latest.current++; // an answer still on its way no longer counts
      return;
    }
    const request = ++latest.current;
    if (command === "") {
      setModeRef.current("total");
      return;
    }
    if (!isDesktopShell()) return;
    detectRef.current(command)
      .then((agent) => {
        if (request === latest.current) setModeRef.current(agent ? "idle" : "total");
      })
      .catch(() => {});
  }, [command, active]);
}

function Field({ label, children, hint }: { label: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <label className="sched-field">
      <span className="sched-field__label">{label}</span>
      {children}
      {hint && <span className="sched-field__hint">{hint}</span>}
    </label>
  );
}

/** A number input: an empty field counts as 0. */
function NumberInput({
  value,
  onChange,
  min,
  max,
  testId,
}: {
  value: number;
  onChange: (n: number) => void;
  min?: number;
  max?: number;
  testId?: string;
}) {
  return (
    <input
      type="number"
      className="sched-input sched-input--number"
      min={min}
      max={max}
      value={String(value)}
      data-testid={testId}
      onChange={(event) => {
        const n = Number.parseInt(event.target.value, 10);
        onChange(Number.isNaN(n) ? 0 : n);
      }}
    />
  );
}

function SwitchRow({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange: (v: boolean) => void; testId: string }) {
  return (
    <div className="sched-switch-row">
      <span>{label}</span>
      <Toggle checked={checked} onChange={onChange} label={label} testId={testId} />
    </div>
  );
}

export function ScheduleForm({ schedule, onSave, onCancel, chooseFolder }: ScheduleFormProps) {
  const { t } = useTranslation("scheduler");
  const editing = schedule !== null;
  const schedules = useSchedulerStore((s) => s.schedules);
  const [values, setValues] = useState<FormValues>(() => (schedule ? formFromSchedule(schedule) : NEW_FORM));
  const [advanced, setAdvanced] = useState(false);
  const [autoMode, setAutoMode] = useState(!editing);
  const [templateNamed, setTemplateNamed] = useState(false);
  const [shownValues, setShownValues] = useState<Set<number>>(new Set());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const set = <K extends keyof FormValues>(key: K, value: FormValues[K]) =>
    setValues((current) => ({ ...current, [key]: value }));

  useAgentTimeoutMode(values.command, autoMode, (mode) => set("timeoutMode", mode));

  useEffect(() => {
    if (editing || values.timezone !== "" || !isDesktopShell()) return;
    schedulerApi
      .getSystemTimezone()
      .then((zone) => set("timezone", typeof zone === "string" && zone !== "" ? zone : "UTC"))
      .catch(() => set("timezone", "UTC"));
    // Asked once, when a new form opens.
  }, []);

  const canSave = values.name.trim() !== "" && values.command.trim() !== "" && values.cronExpression.trim() !== "" && !saving;

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setError(null);
    const failure = await onSave(scheduleInput(values, editing));
    setSaving(false);
    if (failure !== null) setError(failure);
  };

  const quickCreate = async (name: string, command: string): Promise<ScheduledCommand | string> => {
    // Run by its chain only: left enabled it would also run at midnight on its own.
    const store = useSchedulerStore.getState();
    const result = await createDisabled(store, { name, command, cronExpression: CHAIN_ONLY_CRON }, () => useSchedulerStore.getState().error);
    return result.error ?? result.schedule!;
  };

  const browse = async () => {
    if (!chooseFolder) return;
    try {
      const folder = await chooseFolder(t("form.selectWorkingDirectory"));
      if (folder) set("workingDirectory", folder);
    } catch (failure) {
      console.error("Failed to open directory picker:", failure);
      setError(errorText(failure));
    }
  };

  const setEnv = (index: number, key: "key" | "value", text: string) =>
    set(
      "envRows",
      values.envRows.map((row, i) => (i === index ? { ...row, [key]: text } : row)),
    );

  const templates = AGENT_DEFINITIONS.filter((agent) => (agent.scheduleTemplates?.length ?? 0) > 0);

  return (
    <form
      className="sched-form"
      data-testid="schedule-form"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape" && !event.defaultPrevented) onCancel();
      }}
    >
      <header className="sched-form__header">
        <h2>{editing ? t("form.editSchedule") : t("form.newSchedule")}</h2>
        <button type="button" className="settings-icon-button" aria-label={t("form.cancel")} onClick={onCancel}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="sched-form__body">
        <Field label={t("form.name")}>
          <input
            className="sched-input"
            value={values.name}
            placeholder={t("form.namePlaceholder")}
            data-testid="form-name"
            autoFocus
            onChange={(event) => {
              setTemplateNamed(false);
              set("name", event.target.value);
            }}
          />
        </Field>
        <Field label={t("form.command")}>
          <textarea
            className="sched-input sched-input--mono"
            rows={3}
            value={values.command}
            placeholder="echo hello"
            data-testid="form-command"
            onChange={(event) => set("command", event.target.value)}
          />
        </Field>
        {!editing && templates.length > 0 && (
          <div className="sched-templates" data-testid="agent-templates">
            <span className="sched-field__label">{t("form.aiAgentTemplates")}</span>
            {templates.map((agent) => (
              <div key={agent.type} className="sched-templates__agent">
                <span className="sched-templates__name">{agent.displayName}</span>
                {agent.scheduleTemplates!.map((template) => (
                  <button
                    key={template.label}
                    type="button"
                    className="sched-chip"
                    onClick={() => {
                      setValues((current) => applyTemplate(current, templateNamed, agent, template));
                      if (values.name === "" || templateNamed) setTemplateNamed(true);
                      setAdvanced(true);
                    }}
                  >
                    {template.label}
                  </button>
                ))}
              </div>
            ))}
          </div>
        )}
        <Field label={t("form.workingDirectory")}>
          <span className="sched-input-row">
            <input
              className="sched-input sched-input--mono"
              value={values.workingDirectory}
              placeholder="~"
              data-testid="form-working-directory"
              onChange={(event) => set("workingDirectory", event.target.value)}
            />
            {chooseFolder && (
              <button type="button" className="settings-button" data-testid="form-browse" onClick={() => void browse()}>
                {t("form.browse")}
              </button>
            )}
          </span>
        </Field>
        <CronBuilder value={values.cronExpression} timezone={values.timezone} onChange={(e) => set("cronExpression", e)} />
        <div className="sched-field">
          <span className="sched-field__label">{t("form.timezone")}</span>
          <TimezonePicker value={values.timezone} onChange={(zone) => set("timezone", zone)} />
        </div>

        <button
          type="button"
          className="sched-disclosure"
          aria-expanded={advanced}
          data-testid="form-advanced"
          onClick={() => setAdvanced(!advanced)}
        >
          {advanced ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
          {t("form.advancedOptions")}
        </button>
        {advanced && (
          <div className="sched-form__advanced">
            <div className="sched-field" role="radiogroup" aria-label={t("form.timeoutMode")}>
              <span className="sched-field__label">{t("form.timeoutMode")}</span>
              <span className="sched-radios">
                {(["total", "idle", "none"] as const).map((mode) => (
                  <label key={mode} className="sched-radio">
                    <input
                      type="radio"
                      name="timeout-mode"
                      checked={values.timeoutMode === mode}
                      data-testid={`form-timeout-${mode}`}
                      onChange={() => {
                        setAutoMode(false);
                        set("timeoutMode", mode);
                      }}
                    />
                    {t(`form.timeoutMode${mode[0]!.toUpperCase()}${mode.slice(1)}`)}
                  </label>
                ))}
              </span>
            </div>
            {values.timeoutMode === "total" && (
              <Field label={t("form.timeoutSeconds")}>
                <NumberInput value={values.timeoutSeconds} min={1} onChange={(n) => set("timeoutSeconds", n)} />
              </Field>
            )}
            {values.timeoutMode === "idle" && (
              <Field label={t("form.idleTimeoutSeconds")}>
                <NumberInput value={values.idleTimeoutSeconds} min={1} onChange={(n) => set("idleTimeoutSeconds", n)} />
              </Field>
            )}
            <SwitchRow
              label={t("form.requireConfirm")}
              checked={values.requireConfirm}
              testId="form-require-confirm"
              onChange={(v) => set("requireConfirm", v)}
            />
            <div className="sched-form__pair">
              <Field label={t("form.retryCount")}>
                <NumberInput value={values.retryCount} min={0} max={10} onChange={(n) => set("retryCount", n)} />
              </Field>
              <Field label={t("form.retryInterval")}>
                <NumberInput value={values.retryIntervalSeconds} min={1} onChange={(n) => set("retryIntervalSeconds", n)} />
              </Field>
            </div>
            <div className="sched-field">
              <span className="sched-field__label">{t("form.envVars")}</span>
              {values.envRows.map((row, index) => (
                <span key={index} className="sched-env-row" data-testid={`form-env-${index}`}>
                  <input
                    className="sched-input sched-input--mono"
                    placeholder="KEY"
                    aria-label="KEY"
                    value={row.key}
                    onChange={(event) => setEnv(index, "key", event.target.value)}
                  />
                  <span aria-hidden>=</span>
                  <input
                    className="sched-input sched-input--mono"
                    type={shownValues.has(index) ? "text" : "password"}
                    placeholder="value"
                    aria-label="value"
                    autoComplete="off"
                    value={row.value}
                    onChange={(event) => setEnv(index, "value", event.target.value)}
                  />
                  <button
                    type="button"
                    className="settings-icon-button"
                    aria-label={shownValues.has(index) ? t("form.hideValue") : t("form.showValue")}
                    title={shownValues.has(index) ? t("form.hideValue") : t("form.showValue")}
                    onClick={() => {
                      const next = new Set(shownValues);
                      if (next.has(index)) next.delete(index);
                      else next.add(index);
                      setShownValues(next);
                    }}
                  >
                    {shownValues.has(index) ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
                  </button>
                  <button
                    type="button"
                    className="settings-icon-button"
                    aria-label={t("list.delete")}
                    onClick={() => {
                      set(
                        "envRows",
                        values.envRows.filter((_, i) => i !== index),
                      );
                      setShownValues(new Set());
                    }}
                  >
                    <Trash2 size={16} aria-hidden />
                  </button>
                </span>
              ))}
              <button
                type="button"
                className="settings-icon-button"
                aria-label={t("form.addEnvVar")}
                title={t("form.addEnvVar")}
                data-testid="form-env-add"
                onClick={() => set("envRows", [...values.envRows, { key: "", value: "" }])}
              >
                <Plus size={16} aria-hidden />
              </button>
            </div>
            <SwitchRow
              label={t("form.notifyOnSuccess")}
              checked={values.notifyOnSuccess}
              testId="form-notify-success"
              onChange={(v) => set("notifyOnSuccess", v)}
            />
            <SwitchRow
              label={t("form.notifyOnFailure")}
              checked={values.notifyOnFailure}
              testId="form-notify-failure"
              onChange={(v) => set("notifyOnFailure", v)}
            />
            <Field label={t("form.preCheckCommand")} hint={t("form.preCheckHint")}>
              <input
                className="sched-input sched-input--mono"
                value={values.conditionCommand}
                placeholder="test -f /path/to/file"
                data-testid="form-precheck"
                onChange={(event) => set("conditionCommand", event.target.value)}
              />
            </Field>
            {values.conditionCommand !== "" && (
              <Field label={t("form.preCheckTimeout")}>
                <NumberInput
                  value={values.conditionTimeoutSeconds}
                  min={1}
                  onChange={(n) => set("conditionTimeoutSeconds", n)}
                />
              </Field>
            )}
            <div className="sched-field">
              <span className="sched-field__label">{t("form.failurePattern")}</span>
              <span className="sched-input-row">
                <input
                  className="sched-input sched-input--mono"
                  value={values.failurePattern}
                  placeholder={values.failurePatternIsRegex ? "TASK_RESULT:\\s*FAILED" : "TASK_RESULT: FAILED"}
                  aria-label={t("form.failurePattern")}
                  data-testid="form-failure-pattern"
                  onChange={(event) => set("failurePattern", event.target.value)}
                />
                <button
                  type="button"
                  className={`settings-button sched-button--mono${values.failurePatternIsRegex ? " sched-button--on" : ""}`}
                  aria-pressed={values.failurePatternIsRegex}
                  title={values.failurePatternIsRegex ? t("form.regexMode") : t("form.plainTextMode")}
                  onClick={() => set("failurePatternIsRegex", !values.failurePatternIsRegex)}
                >
                  .*
                </button>
              </span>
              <span className="sched-field__hint">
                {values.failurePatternIsRegex ? t("form.failurePatternHint_regex") : t("form.failurePatternHint_text")}
              </span>
              <span className="sched-field__hint">
                {t("form.failurePatternTip")} <code>TASK_RESULT: FAILED</code>
              </span>
            </div>
            <div className="sched-field">
              <span className="sched-field__label">{t("form.onSuccessTrigger")}</span>
              <ChainTargetPicker
                value={values.onSuccessScheduleId}
                onChange={(id) => set("onSuccessScheduleId", id)}
                schedules={schedules}
                excludeId={schedule?.id ?? null}
                label={t("form.onSuccessTrigger")}
                testId="form-on-success"
                quickCreate={quickCreate}
              />
            </div>
            <div className="sched-field">
              <span className="sched-field__label">{t("form.onFailureTrigger")}</span>
              <ChainTargetPicker
                value={values.onFailureScheduleId}
                onChange={(id) => set("onFailureScheduleId", id)}
                schedules={schedules}
                excludeId={schedule?.id ?? null}
                label={t("form.onFailureTrigger")}
                testId="form-on-failure"
                quickCreate={quickCreate}
              />
            </div>
          </div>
        )}
      </div>
      {error && (
        <p className="sched-error sched-form__error" role="alert" data-testid="form-error">
          {error}
        </p>
      )}
      <footer className="sched-form__footer">
        <button type="button" className="settings-button" onClick={onCancel}>
          {t("form.cancel")}
        </button>
        <button
          type="submit"
          className="settings-button settings-button--primary"
          disabled={!canSave}
          aria-busy={saving}
          data-testid="form-save"
        >
          {editing ? t("form.save") : t("form.create")}
        </button>
      </footer>
    </form>
  );
}
