// Schedules, their runs and flow groups, plus the helpers of the schedule form and chat.
import { invoke } from "../bridge";
import type { JsonRecord, ScheduleExecution, ScheduledCommand } from "./types";

export const schedulerApi = {
  getAll: () => invoke<ScheduledCommand[]>("get_schedules"),
  create: (input: JsonRecord) => invoke<ScheduledCommand>("create_schedule", { input }),
  update: (id: string, input: JsonRecord) => invoke<ScheduledCommand>("update_schedule", { id, input }),
  delete: (id: string) => invoke<null>("delete_schedule", { id }),
  toggle: (id: string) => invoke<ScheduledCommand>("toggle_schedule", { id }),
  runNow: (id: string) => invoke<ScheduleExecution>("run_schedule_now", { id }),
  getExecutions: (scheduleId: string, limit = 50, offset = 0) =>
    invoke<ScheduleExecution[]>("get_schedule_executions", { scheduleId, limit, offset }),
  cancelExecution: (scheduleId: string) => invoke<null>("cancel_schedule_execution", { scheduleId }),
  getRunningScheduleIds: () => invoke<string[]>("get_running_schedule_ids"),
  getRunningSnapshots: () => invoke<JsonRecord[]>("get_running_schedule_snapshots"),
  getLongRunningScheduleIds: () => invoke<string[]>("get_long_running_schedule_ids"),
  clearExecutions: (scheduleId: string) => invoke<null>("clear_schedule_executions", { scheduleId }),
  confirmExecution: (scheduleId: string, approved: boolean) =>
    invoke<null>("confirm_schedule_execution", { scheduleId, approved }),
  computeNextRuns: (cronExpression: string, timezone?: string, count = 5) =>
    invoke<number[]>("compute_next_cron_runs", { cronExpression, timezone, count }),
  getSystemTimezone: () => invoke<string>("get_system_timezone"),
  detectAgentFromCommand: (command: string) => invoke<string | null>("detect_agent_from_command", { command }),
  chatCli: (provider: string, prompt: string) => invoke<string>("schedule_chat_cli", { provider, prompt }),
  getFlowGroups: () => invoke<JsonRecord[]>("get_flow_groups"),
  createFlowGroup: (name: string) => invoke<JsonRecord>("create_flow_group", { name }),
  renameFlowGroup: (id: string, name: string) => invoke<null>("rename_flow_group", { id, name }),
  deleteFlowGroup: (id: string) => invoke<null>("delete_flow_group", { id }),
};
