// The flow view's rules: which schedules a group holds, the links drawn between them, where a new
// member lands, the four starting templates, and the writes behind "remove from flow" and a
// template. Writes go through anything shaped like the scheduler store, so that they can be tried
// against a stand-in.
import { schedulerApi } from "../../lib/api";
import type { JsonRecord, ScheduledCommand } from "../../lib/api/types";
import { useSchedulerStore } from "./schedulerStore";

export const FLOW_STEP_X = 260;
export const FLOW_STEP_Y = 160;
export const CHAIN_ONLY_CRON = "0 0 * * *";
export const SUCCESS_COLOR = "#34d399";
export const FAILURE_COLOR = "#f87171";

export type LinkKind = "success" | "failure";

/** The store operations the flow's writes need. */
export interface ScheduleWriter {
  createSchedule: (input: JsonRecord) => Promise<ScheduledCommand | null>;
  updateSchedule: (id: string, input: JsonRecord) => Promise<ScheduledCommand | null>;
  toggleSchedule: (id: string) => Promise<ScheduledCommand | null>;
}

export interface FlowLink {
  id: string;
  source: string;
  target: string;
  kind: LinkKind;
}

export function isGrouped(schedule: ScheduledCommand): boolean {
  return !!schedule.flowGroupId;
}

/** The schedules of a group, in store order. */
export function groupMembers(schedules: readonly ScheduledCommand[], groupId: string | null): ScheduledCommand[] {
  return groupId ? schedules.filter((s) => s.flowGroupId === groupId) : [];
}

/** Links between members only: a link to a schedule outside the group is not drawn. */
export function flowLinks(members: readonly ScheduledCommand[]): FlowLink[] {
  const ids = new Set(members.map((s) => s.id));
  const links: FlowLink[] = [];
  for (const s of members) {
    if (s.onSuccessScheduleId && ids.has(s.onSuccessScheduleId))
      links.push({ id: `${s.id}-success-${s.onSuccessScheduleId}`, source: s.id, target: s.onSuccessScheduleId, kind: "success" });
    if (s.onFailureScheduleId && ids.has(s.onFailureScheduleId))
      links.push({ id: `${s.id}-failure-${s.onFailureScheduleId}`, source: s.id, target: s.onFailureScheduleId, kind: "failure" });
  }
  return links;
}

export function linkField(kind: LinkKind): "onSuccessScheduleId" | "onFailureScheduleId" {
  return kind === "success" ? "onSuccessScheduleId" : "onFailureScheduleId";
}

/** Where the plus button puts the next member: three to a row. */
export function plusPlacement(memberCount: number): { flowX: number; flowY: number } {
  return { flowX: (memberCount % 3) * FLOW_STEP_X, flowY: Math.floor(memberCount / 3) * FLOW_STEP_Y };
}

/** Where a schedule quick-created in the sidebar lands: the end of the top row. */
export function quickCreatePlacement(memberCount: number): { flowX: number; flowY: number } {
  return { flowX: memberCount * FLOW_STEP_X, flowY: 0 };
}

/**
 * The canvas position of a drop: the release point's distance from the canvas area's edges on
 * screen, or null when it lies outside the area.
 */
export function dropPlacement(
  point: { x: number; y: number },
  area: { left: number; top: number; right: number; bottom: number },
): { flowX: number; flowY: number } | null {
  if (point.x < area.left || point.x > area.right || point.y < area.top || point.y > area.bottom) return null;
  return { flowX: Math.round(point.x - area.left), flowY: Math.round(point.y - area.top) };
}

/**
 * Creates a schedule and switches it off: it runs only through its chain (or once the user has
 * read it and switched it on). Answers the schedule, or the core's text when either step failed;
 * a schedule that could not be switched off is still answered, with the text beside it.
 */
export async function createDisabled(
  writer: ScheduleWriter,
  input: JsonRecord,
  lastError: () => string | null,
): Promise<{ schedule: ScheduledCommand | null; error: string | null }> {
  const created = await writer.createSchedule(input);
  if (!created) return { schedule: null, error: lastError() ?? "Failed to create schedule" };
  if (!created.isEnabled) return { schedule: created, error: null };
  const disabled = await writer.toggleSchedule(created.id);
  if (!disabled) return { schedule: created, error: lastError() ?? "Failed to disable schedule" };
  return { schedule: disabled, error: null };
}

/**
 * Takes a schedule out of its group: membership and its own links cleared, then every link to it
 * from any schedule cleared, all at once. Answers whether every write went through.
 */
export async function removeFromFlow(writer: ScheduleWriter, id: string, schedules: readonly ScheduledCommand[]): Promise<boolean> {
  const removed = await writer.updateSchedule(id, { flowGroupId: "", onSuccessScheduleId: "", onFailureScheduleId: "" });
  if (!removed) return false;
  const cleared = await Promise.all(
    schedules
      .filter((s) => s.id !== id && (s.onSuccessScheduleId === id || s.onFailureScheduleId === id))
      .map((s) =>
        writer.updateSchedule(s.id, {
          ...(s.onSuccessScheduleId === id ? { onSuccessScheduleId: "" } : {}),
          ...(s.onFailureScheduleId === id ? { onFailureScheduleId: "" } : {}),
        }),
      ),
  );
  return cleared.every((s) => s !== null);
}

export interface TemplateStep {
  name: string;
  command: string;
  /** Only the first step has its own; the others run through the chain. */
  cronExpression?: string;
  onSuccess?: number;
  onFailure?: number;
  x: number;
  y: number;
}

export interface FlowTemplate {
  id: string;
  name: string;
  description: string;
  icon: "git" | "database" | "health" | "bot";
  color: string;
  steps: TemplateStep[];
}

export const FLOW_TEMPLATES: readonly FlowTemplate[] = [
  {
    id: "git-deploy",
    name: "Git Auto Deploy",
    description: "Pull, build, and deploy with error notification",
    icon: "git",
    color: "#10b981",
    steps: [
      { name: "Pull Code", command: "cd /project && git pull origin main", cronExpression: "0 */2 * * *", onSuccess: 1, onFailure: 3, x: 0, y: 0 },
      { name: "Build", command: "cd /project && npm run build", onSuccess: 2, onFailure: 3, x: 0, y: 160 },
      { name: "Deploy", command: "cd /project && cp -r dist/ /var/www/", x: 0, y: 320 },
      { name: "Notify Error", command: 'echo "Deploy failed at $(date)" >> /tmp/deploy-errors.log', x: 260, y: 160 },
    ],
  },
  {
    id: "db-backup",
    name: "Database Backup",
    description: "Dump, compress, and upload with alerts",
    icon: "database",
    color: "#3b82f6",
    steps: [
      { name: "Dump Database", command: "pg_dump mydb > /tmp/backup.sql", cronExpression: "0 2 * * *", onSuccess: 1, onFailure: 3, x: 0, y: 0 },
      { name: "Compress", command: "gzip -f /tmp/backup.sql", onSuccess: 2, onFailure: 3, x: 0, y: 160 },
      { name: "Upload to S3", command: "aws s3 cp /tmp/backup.sql.gz s3://my-backups/$(date +%Y%m%d).sql.gz", x: 0, y: 320 },
      { name: "Alert", command: 'echo "Backup failed at $(date)" >> /tmp/backup-errors.log', x: 260, y: 160 },
    ],
  },
  {
    id: "health-monitor",
    name: "System Health Monitor",
    description: "Check disk, memory, and services",
    icon: "health",
    color: "#f59e0b",
    steps: [
      {
        name: "Check Disk",
        command: "test $(df -h / | awk 'NR==2 {gsub(/%/,\"\"); print $5}') -lt 90",
        cronExpression: "*/30 * * * *",
        onSuccess: 1,
        onFailure: 3,
        x: 0,
        y: 0,
      },
      // Healthy while more than 256 MiB stay available.
      { name: "Check Memory", command: "test $(free -m | grep \"Mem:\" | awk '{print $7}') -gt 256", onSuccess: 2, x: 0, y: 160 },
      { name: "Check Services", command: "curl -sf http://127.0.0.1:3000/health > /dev/null", x: 0, y: 320 },
      { name: "Cleanup", command: "find /tmp -mtime +7 -delete 2>/dev/null; docker system prune -f 2>/dev/null || true", x: 260, y: 0 },
    ],
  },
  {
    id: "ai-pipeline",
    name: "AI Agent Pipeline",
    description: "Code review, auto-fix, and test",
    icon: "bot",
    color: "#8b5cf6",
    steps: [
      {
        name: "Code Review",
        command: 'cd /project && claude -p "review the latest changes, output issues found"',
        cronExpression: "0 9 * * 1-5",
        onSuccess: 1,
        onFailure: 3,
        x: 0,
        y: 0,
      },
      { name: "Auto Fix", command: 'cd /project && claude -p "fix the issues found in the last review"', onSuccess: 2, onFailure: 3, x: 0, y: 160 },
      { name: "Run Tests", command: "cd /project && npm test", x: 0, y: 320 },
      {
        name: "Create Issue",
        command: 'cd /project && gh issue create --title "AI review found issues" --body "Please review manually"',
        x: 260,
        y: 160,
      },
    ],
  },
];

export interface TemplateResult {
  groupId: string;
  groupName: string;
  /** Names of the steps that could not be created (their links are left out). */
  missing: string[];
}

/**
 * Makes a group named after the template, then its steps one after another, all switched off, then
 * the links between the steps that exist, one update per step (a failed update is passed over).
 * Answers null when the group itself could not be made; then no step is made.
 */
export async function createFromTemplate(
  template: FlowTemplate,
  writer: ScheduleWriter,
  createGroup: (name: string) => Promise<JsonRecord>,
  lastError: () => string | null,
): Promise<TemplateResult | null> {
  let groupId: string;
  try {
    groupId = String((await createGroup(template.name)).id);
  } catch (error) {
    console.error("Failed to create flow from template:", error);
    return null;
  }
  const created: (ScheduledCommand | null)[] = [];
  const missing: string[] = [];
  for (const step of template.steps) {
    const { schedule } = await createDisabled(
      writer,
      {
        name: step.name,
        command: step.command,
        cronExpression: step.cronExpression ?? CHAIN_ONLY_CRON,
        flowGroupId: groupId,
        flowX: step.x,
        flowY: step.y,
      },
      lastError,
    );
    created.push(schedule);
    if (!schedule) missing.push(step.name);
  }
  for (const [index, step] of template.steps.entries()) {
    const source = created[index];
    if (!source) continue;
    const success = step.onSuccess === undefined ? null : created[step.onSuccess];
    const failure = step.onFailure === undefined ? null : created[step.onFailure];
    const links: JsonRecord = {
      ...(success ? { onSuccessScheduleId: success.id } : {}),
      ...(failure ? { onFailureScheduleId: failure.id } : {}),
    };
    if (Object.keys(links).length > 0) await writer.updateSchedule(source.id, links);
  }
  return { groupId, groupName: template.name, missing };
}

/**
 * A saved schedule with a chain link and no flow group gets a group of its own, named after it; its
 * link targets without a group (success first) join it beside it. A failed update is passed over.
 */
export async function groupIntoFlow(
  saved: ScheduledCommand,
  schedules: readonly ScheduledCommand[],
  onGroupFailure: (error: unknown) => void = (error) => console.error("[scheduler] auto-create flow failed:", error),
): Promise<void> {
  if (saved.flowGroupId || (!saved.onSuccessScheduleId && !saved.onFailureScheduleId)) return;
  let groupId: string;
  try {
    const group = await schedulerApi.createFlowGroup(`${saved.name} Flow`);
    groupId = String(group.id);
  } catch (error) {
    onGroupFailure(error);
    return;
  }
  const store = useSchedulerStore.getState();
  await store.updateSchedule(saved.id, { flowGroupId: groupId, flowX: 0, flowY: 0 });
  const targets = [saved.onSuccessScheduleId, saved.onFailureScheduleId].filter((id): id is string => !!id);
  for (const [index, id] of targets.entries()) {
    const target = schedules.find((s) => s.id === id);
    if (!target || target.flowGroupId) continue;
    await store.updateSchedule(id, { flowGroupId: groupId, flowX: (index + 1) * FLOW_STEP_X, flowY: FLOW_STEP_Y });
  }
}
