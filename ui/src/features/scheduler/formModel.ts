// The schedule form's values: how a schedule becomes them, how an agent template changes them, and
// what create and edit send. An update keeps a key that is absent and clears one sent as an empty
// text, so an emptied optional field is sent empty in edit mode and left out in create mode.
import type { AgentDefinition, ScheduleTemplate } from "../agents/agentDefinitions";
import type { JsonRecord } from "../../lib/api/types";
import type { ScheduledCommand } from "./schedulerStore";

export type TimeoutMode = "total" | "idle" | "none";

export interface EnvRow {
  key: string;
  value: string;
}

export interface FormValues {
  name: string;
  command: string;
  workingDirectory: string;
  cronExpression: string;
  timezone: string;
  timeoutMode: TimeoutMode;
  timeoutSeconds: number;
  idleTimeoutSeconds: number;
  requireConfirm: boolean;
  retryCount: number;
  retryIntervalSeconds: number;
  envRows: EnvRow[];
  notifyOnSuccess: boolean;
  notifyOnFailure: boolean;
  conditionCommand: string;
  conditionTimeoutSeconds: number;
  failurePattern: string;
  failurePatternIsRegex: boolean;
  onSuccessScheduleId: string;
  onFailureScheduleId: string;
  longRunMultiplier: number;
}

export const NEW_FORM: FormValues = {
  name: "",
  command: "",
  workingDirectory: "~",
  cronExpression: "*/5 * * * *",
  timezone: "",
  timeoutMode: "total",
  timeoutSeconds: 300,
  idleTimeoutSeconds: 180,
  requireConfirm: false,
  retryCount: 0,
  retryIntervalSeconds: 60,
  envRows: [],
  notifyOnSuccess: false,
  notifyOnFailure: true,
  conditionCommand: "",
  conditionTimeoutSeconds: 30,
  failurePattern: "",
  failurePatternIsRegex: false,
  onSuccessScheduleId: "",
  onFailureScheduleId: "",
  longRunMultiplier: 2,
};

/** The rows of a stored JSON object of variables, in its order; unreadable text gives none. */
export function envRowsFromJson(text: string | null | undefined): EnvRow[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return [];
    return Object.entries(parsed as Record<string, unknown>).map(([key, value]) => ({
      key,
      value: typeof value === "string" ? value : String(value),
    }));
  } catch (error) {
    console.error("[scheduler] parse failed:", error);
    return [];
  }
}

/** The JSON text of the rows that have a key; a later row wins over an earlier one. */
export function envJson(rows: readonly EnvRow[]): string {
  const object: Record<string, string> = {};
  for (const row of rows) if (row.key !== "") object[row.key] = row.value;
  return JSON.stringify(object);
}

function timeoutModeOf(text: string | undefined): TimeoutMode {
  return text === "idle" || text === "none" ? text : "total";
}

export function formFromSchedule(schedule: ScheduledCommand): FormValues {
  return {
    name: schedule.name,
    command: schedule.command,
    workingDirectory: schedule.workingDirectory ?? "~",
    cronExpression: schedule.cronExpression ?? "",
    timezone: schedule.timezone ?? "",
    timeoutMode: timeoutModeOf(schedule.timeoutMode),
    timeoutSeconds: schedule.timeoutSeconds ?? 300,
    idleTimeoutSeconds: schedule.idleTimeoutSeconds ?? 180,
    requireConfirm: schedule.requireConfirm ?? false,
    retryCount: schedule.retryCount ?? 0,
    retryIntervalSeconds: schedule.retryIntervalSeconds ?? 60,
    envRows: envRowsFromJson(schedule.envVars),
    notifyOnSuccess: schedule.notifyOnSuccess ?? false,
    notifyOnFailure: schedule.notifyOnFailure ?? true,
    conditionCommand: schedule.conditionCommand ?? "",
    conditionTimeoutSeconds: schedule.conditionTimeoutSeconds ?? 30,
    failurePattern: schedule.failurePattern ?? "",
    failurePatternIsRegex: schedule.failurePatternIsRegex ?? false,
    onSuccessScheduleId: schedule.onSuccessScheduleId ?? "",
    onFailureScheduleId: schedule.onFailureScheduleId ?? "",
    longRunMultiplier: schedule.longRunMultiplier ?? 2,
  };
}

/** What the form sends to create (`editing` false) or update (`editing` true) the schedule. */
export function scheduleInput(values: FormValues, editing: boolean): JsonRecord {
  const input: JsonRecord = {
    name: values.name,
    command: values.command,
    workingDirectory: values.workingDirectory,
    cronExpression: values.cronExpression,
  };
  if (values.timezone !== "") input.timezone = values.timezone;
  Object.assign(input, {
    timeoutSeconds: values.timeoutSeconds,
    timeoutMode: values.timeoutMode,
    idleTimeoutSeconds: values.idleTimeoutSeconds,
    longRunMultiplier: values.longRunMultiplier,
    requireConfirm: values.requireConfirm,
  });
  if (values.envRows.length > 0 || editing) input.envVars = envJson(values.envRows);
  Object.assign(input, {
    retryCount: values.retryCount,
    retryIntervalSeconds: values.retryIntervalSeconds,
    notifyOnSuccess: values.notifyOnSuccess,
    notifyOnFailure: values.notifyOnFailure,
  });
  if (values.conditionCommand !== "") {
    input.conditionCommand = values.conditionCommand;
    input.conditionTimeoutSeconds = values.conditionTimeoutSeconds;
  } else if (editing) {
    input.conditionCommand = "";
  }
  if (values.onSuccessScheduleId !== "" || editing) input.onSuccessScheduleId = values.onSuccessScheduleId;
  if (values.onFailureScheduleId !== "" || editing) input.onFailureScheduleId = values.onFailureScheduleId;
  if (values.failurePattern !== "") {
    input.failurePattern = values.failurePattern;
    input.failurePatternIsRegex = values.failurePatternIsRegex;
  } else if (editing) {
    input.failurePattern = "";
  }
  return input;
}

/** The name a template gives: the agent's name, " - " and the template's label. */
export function templateName(agent: AgentDefinition, template: ScheduleTemplate): string {
  return `${agent.displayName} - ${template.label}`;
}

/**
 * The form after choosing a template. The name changes only while it is empty or still the one a
 * template gave (`templateNamed`); the agent's key variable is added once.
 */
export function applyTemplate(
  values: FormValues,
  templateNamed: boolean,
  agent: AgentDefinition,
  template: ScheduleTemplate,
): FormValues {
  const next: FormValues = { ...values, command: template.command };
  if (values.name === "" || templateNamed) next.name = templateName(agent, template);
  if (agent.envKey !== "" && !values.envRows.some((row) => row.key === agent.envKey)) {
    next.envRows = [...values.envRows, { key: agent.envKey, value: "" }];
  }
  return next;
}
