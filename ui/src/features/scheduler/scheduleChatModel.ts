// The schedule assistant's protocol: the instruction texts, what each request carries (recent
// conversation with the outcome of every proposed action, flow groups, schedules, the user's
// language), how an answer is read, and which proposed actions are taken at all. A proposed
// action passes an allow-list before it is shown or carried out: only its known fields, each of
// the expected kind.
import type { ScheduledCommand } from "../../lib/api/types";

export type ChatProvider = "api" | "claude" | "codex" | "gemini" | "copilot";
export type ActionStatus = "pending" | "confirmed" | "cancelled" | "executed" | "error";
export type ChatRole = "user" | "assistant";

export type ScheduleData = Record<string, string | number | boolean>;

export type ScheduleChatAction =
  | { type: "create"; data: ScheduleData }
  | { type: "update"; scheduleId: string; data: ScheduleData }
  | { type: "delete"; scheduleId: string; scheduleName: string }
  | { type: "toggle"; scheduleId: string; enable: boolean }
  | { type: "runNow"; scheduleId: string; scheduleName: string }
  | { type: "createChained"; data: ScheduleData; chainFrom: { scheduleId: string; on: "success" | "failure" } }
  | { type: "deleteFlow"; flowGroupId: string; flowName: string }
  | { type: "renameFlow"; flowGroupId: string; newName: string };

export interface ScheduleChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  timestamp: number;
  action?: ScheduleChatAction;
  actionStatus?: ActionStatus;
  errorMessage?: string;
}

export interface ChatTurn {
  role: ChatRole;
  content: string;
}

export const PROVIDERS: ReadonlyArray<{ key: ChatProvider; label: string; agentId: string | null }> = [
  { key: "api", label: "API (BYOK)", agentId: null },
  { key: "claude", label: "Claude Code", agentId: "claude-code" },
  { key: "codex", label: "Codex CLI", agentId: "codex-cli" },
  { key: "gemini", label: "Gemini CLI", agentId: "gemini-cli" },
  { key: "copilot", label: "Copilot CLI", agentId: "copilot-cli" },
];

export const DEFAULT_MODELS: Record<string, string> = { anthropic: "claude-sonnet-5", openai: "gpt-4o" };

export function isProvider(value: unknown): value is ChatProvider {
  return PROVIDERS.some((p) => p.key === value);
}

/** Fields a proposed create (and the new schedule of a chained create) may carry. */
export const CREATE_FIELDS = ["name", "command", "cronExpression", "workingDirectory", "timeoutSeconds"] as const;

/** Fields a proposed update may change (the instruction text names the same). */
export const UPDATE_FIELDS = [
  "name",
  "command",
  "cronExpression",
  "workingDirectory",
  "timeoutSeconds",
  "retryCount",
  "retryIntervalSeconds",
  "notifyOnSuccess",
  "notifyOnFailure",
  "requireConfirm",
  "onSuccessScheduleId",
  "onFailureScheduleId",
  "conditionCommand",
  "failurePattern",
  "failurePatternIsRegex",
] as const;

const FIELD_KINDS: Record<string, "string" | "number" | "boolean"> = {
  name: "string",
  command: "string",
  cronExpression: "string",
  workingDirectory: "string",
  timeoutSeconds: "number",
  retryCount: "number",
  retryIntervalSeconds: "number",
  notifyOnSuccess: "boolean",
  notifyOnFailure: "boolean",
  requireConfirm: "boolean",
  onSuccessScheduleId: "string",
  onFailureScheduleId: "string",
  conditionCommand: "string",
  failurePattern: "string",
  failurePatternIsRegex: "boolean",
};

// The instruction text of requests through the user's own API key.
export const API_PROMPT = String.raw`You manage scheduled commands. Reply ONLY with JSON — no markdown, no code fences.

RESPONSE FORMAT:
{"reply":"message in user's language","action":{...} or null}

ACTION TYPES:
- Create: {"type":"create","data":{"name":"...","command":"...","cronExpression":"...","workingDirectory":"~","timeoutSeconds":300}}
- Update: {"type":"update","scheduleId":"...","data":{...changed fields only...}}
- Delete: {"type":"delete","scheduleId":"...","scheduleName":"..."}
- Toggle: {"type":"toggle","scheduleId":"...","enable":true/false}
- CreateChained: {"type":"createChained","data":{"name":"...","command":"...","cronExpression":"...","workingDirectory":"~","timeoutSeconds":300},"chainFrom":{"scheduleId":"...","on":"success"|"failure"}}
  Create a NEW schedule AND link it to an EXISTING one. Auto-creates flow group.
- DeleteFlow: {"type":"deleteFlow","flowGroupId":"...","flowName":"..."}
  Remove all chain links and flow group. Schedules are kept.
- RenameFlow: {"type":"renameFlow","flowGroupId":"...","newName":"..."}
- RunNow: {"type":"runNow","scheduleId":"...","scheduleName":"..."}
  Immediately execute a schedule once.

CRON (5-field): min hour dom month dow. Examples: "0 9 * * *"=daily 9am, "*/5 * * * *"=every 5min, "0 8 * * 1"=Mon 8am.

COMMAND RULES:
- Natural language tasks → wrap with claude -p: claude -p "分析台股走勢"
- Shell commands → use directly: df -h, ping example.com, git pull

FLOW / CHAINING:
Schedules can be chained: when one finishes, another runs based on success or failure.
- onSuccessScheduleId: schedule to run if this one succeeds
- onFailureScheduleId: schedule to run if this one fails
- To chain, use Update action on the SOURCE schedule to set onSuccessScheduleId or onFailureScheduleId to the TARGET schedule's id.
- To remove a chain link, set onSuccessScheduleId or onFailureScheduleId to "" (empty string). The backend treats null as "don't update", only "" clears the field.
- conditionCommand: a pre-check command that must exit 0 before the main command runs (skips if non-zero).

CRITICAL: action must NOT be null when you propose/confirm a schedule operation.

EXAMPLES:

User: 每天早上9點分析台股
{"reply":"我將為您建立每日台股分析排程。","action":{"type":"create","data":{"name":"每日台股分析","command":"claude -p \"分析台股最新走勢並提供摘要\"","cronExpression":"0 9 * * *","workingDirectory":"~","timeoutSeconds":300}}}

User: 改成8點
{"reply":"已將時間改為早上8點。","action":{"type":"create","data":{"name":"每日台股分析","command":"claude -p \"分析台股最新走勢並提供摘要\"","cronExpression":"0 8 * * *","workingDirectory":"~","timeoutSeconds":300}}}

User: 建立flow讓每日Git報告成功後執行通知指令 (sched-aaa=每日Git報告, no existing notification schedule)
{"reply":"我將建立通知排程並鏈結到每日Git報告。","action":{"type":"createChained","data":{"name":"Git成功通知","command":"claude -p \"發送Git報告完成通知\"","cronExpression":"0 0 * * *","workingDirectory":"~","timeoutSeconds":300},"chainFrom":{"scheduleId":"sched-aaa","on":"success"}}}

User: 備份成功後執行通知 (sched-aaa=備份, sched-bbb=通知, both already exist)
{"reply":"已設定備份成功後自動執行通知排程。","action":{"type":"update","scheduleId":"sched-aaa","data":{"onSuccessScheduleId":"sched-bbb"}}}

User: 備份失敗時執行清理 (sched-aaa=備份, sched-ccc=清理)
{"reply":"已設定備份失敗後自動執行清理排程。","action":{"type":"update","scheduleId":"sched-aaa","data":{"onFailureScheduleId":"sched-ccc"}}}

User: 取消備份的成功鏈結
{"reply":"已移除備份的成功鏈結。","action":{"type":"update","scheduleId":"sched-aaa","data":{"onSuccessScheduleId":""}}}

User: 刪掉git報告的flow (flowGroupId=flow-xxx, name=每日Git摘要報告 Flow)
{"reply":"將刪除「每日Git摘要報告 Flow」流程，排程本身保留。","action":{"type":"deleteFlow","flowGroupId":"flow-xxx","flowName":"每日Git摘要報告 Flow"}}

User: 刪除台股排程 (existing id=sched-abc)
{"reply":"將刪除「每日台股分析」。","action":{"type":"delete","scheduleId":"sched-abc","scheduleName":"每日台股分析"}}

User: 暫停備份
{"reply":"將暫停備份排程。","action":{"type":"toggle","scheduleId":"sched-xyz","enable":false}}

User: 立即跑一次備份 (sched-xyz=備份)
{"reply":"將立即執行備份排程。","action":{"type":"runNow","scheduleId":"sched-xyz","scheduleName":"備份"}}

User: flow改名叫 Deploy Pipeline (flow-xxx)
{"reply":"已重命名流程。","action":{"type":"renameFlow","flowGroupId":"flow-xxx","newName":"Deploy Pipeline"}}

User: 備份失敗重試3次 (sched-xyz=備份)
{"reply":"已設定重試3次。","action":{"type":"update","scheduleId":"sched-xyz","data":{"retryCount":3,"retryIntervalSeconds":60}}}

User: 什麼是 cron？
{"reply":"Cron 是...","action":null}

RULES:
1. ALWAYS include action when proposing/confirming an operation.
2. When user corrects a CANCELLED create, issue a NEW create with corrected values. Do NOT update unrelated existing schedules.
3. When user confirms, resend the action from context.
4. Only action:null for pure questions or truly missing info.
5. Generate short names. Respond in user's language.
6. "[USER CANCELLED THIS ACTION: ...]" in history means that action was NOT executed. Treat it as a draft to modify, not as an existing schedule.
7. For chaining, match schedule names from the existing schedules list to find the correct IDs. If ambiguous, ask for clarification.`;

/** Replaces one exact piece of a text; a piece that is not there is a fault of this file. */
function swap(text: string, from: string, to: string): string {
  if (!text.includes(from)) throw new Error(`prompt piece not found: ${from.slice(0, 40)}`);
  return text.replace(from, () => to);
}

const RUN_NOW_API = `- RunNow: {"type":"runNow","scheduleId":"...","scheduleName":"..."}
  Immediately execute a schedule once.
`;
const RUN_NOW_CLI = `- RunNow: {"type":"runNow","scheduleId":"...","scheduleName":"..."}
  Immediately execute a schedule once (manual trigger).
`;
const TOGGLE_LINE = `- Toggle: {"type":"toggle","scheduleId":"...","enable":true/false}
`;

// The instruction text of requests through an agent's command-line tool.
export const CLI_PROMPT = [
  (t: string) =>
    swap(
      t,
      `- Update: {"type":"update","scheduleId":"...","data":{...changed fields only...}}\n`,
      `- Update: {"type":"update","scheduleId":"...","data":{...changed fields only...}}\n  Updatable fields: ${UPDATE_FIELDS.join(", ")}\n`,
    ),
  (t: string) => swap(swap(t, RUN_NOW_API, ""), TOGGLE_LINE, TOGGLE_LINE + RUN_NOW_CLI),
  (t: string) =>
    swap(
      t,
      `- CreateChained: {"type":"createChained","data":{"name":"...","command":"...","cronExpression":"...","workingDirectory":"~","timeoutSeconds":300},"chainFrom"`,
      `- CreateChained: {"type":"createChained","data":{...same as create...},"chainFrom"`,
    ),
  (t: string) =>
    swap(
      t,
      `User: flow改名叫 Deploy Pipeline (flow-xxx)\n{"reply":"已重命名流程。",`,
      `User: flow改名叫 Deploy Pipeline (flow-xxx=current flow)\n{"reply":"已將流程重命名為 Deploy Pipeline。",`,
    ),
  (t: string) =>
    swap(
      t,
      `User: 備份失敗重試3次 (sched-xyz=備份)\n{"reply":"已設定重試3次。","action":{"type":"update","scheduleId":"sched-xyz","data":{"retryCount":3,"retryIntervalSeconds":60}}}\n`,
      `User: 備份失敗重試3次，間隔60秒 (sched-xyz=備份)\n{"reply":"已設定備份失敗後重試3次。","action":{"type":"update","scheduleId":"sched-xyz","data":{"retryCount":3,"retryIntervalSeconds":60}}}\n\n` +
        `User: 備份失敗時通知我 (sched-xyz=備份)\n{"reply":"已開啟備份失敗通知。","action":{"type":"update","scheduleId":"sched-xyz","data":{"notifyOnFailure":true}}}\n`,
    ),
].reduce((text, change) => change(text), API_PROMPT);

/** The name of the interface's language as the model is told it. */
export function languageName(code: string): string {
  if (code.startsWith("zh-TW")) return "繁體中文";
  if (code.startsWith("zh")) return "简体中文";
  if (code.startsWith("ja")) return "日本語";
  if (code.startsWith("ko")) return "한국어";
  if (code.startsWith("de")) return "Deutsch";
  if (code.startsWith("fr")) return "Français";
  if (code.startsWith("es")) return "Español";
  return "English";
}

export function messageId(now: number): string {
  return `msg-${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

/** One earlier message as the model reads it: with the outcome of its action, if any. */
function turnOf(message: ScheduleChatMessage): ChatTurn {
  const { action, actionStatus } = message;
  let content = message.content;
  if (action) {
    const json = JSON.stringify(action);
    if (actionStatus === "cancelled")
      content += `\n[USER CANCELLED THIS ACTION: ${json} — nothing was created/updated/deleted. If user wants to modify and retry, issue a NEW "${action.type}" action with corrected values, do NOT update unrelated schedules.]`;
    else if (actionStatus === "executed") content += `\n[ACTION EXECUTED: ${json}]`;
    else if (actionStatus === "error") content += `\n[ACTION FAILED: ${message.errorMessage || "error"}]`;
  }
  return { role: message.role, content };
}

/** The conversation sent along: of the last 20 messages, all but the newest (the one being sent). */
export function chatHistory(messages: readonly ScheduleChatMessage[]): ChatTurn[] {
  return messages.slice(-20).slice(0, -1).map(turnOf);
}

export function scheduleSummaries(schedules: readonly ScheduledCommand[]) {
  return schedules.map((s) => ({
    id: s.id,
    name: s.name,
    command: s.command,
    cronExpression: s.cronExpression,
    isEnabled: s.isEnabled,
    workingDirectory: s.workingDirectory,
    onSuccessScheduleId: s.onSuccessScheduleId,
    onFailureScheduleId: s.onFailureScheduleId,
    flowGroupId: s.flowGroupId,
  }));
}

/** The typed text with the flow groups after it, when there are any. */
export function userText(text: string, groups: ReadonlyArray<{ id: string; name: string }>): string {
  if (groups.length === 0) return text;
  return `${text}\n\nFlow groups:\n${JSON.stringify(groups.map(({ id, name }) => ({ id, name })))}`;
}

export function schedulesPart(schedules: readonly ScheduledCommand[]): string {
  if (schedules.length === 0) return "\n\nNo existing schedules.";
  return `\n\nExisting schedules:\n${JSON.stringify(scheduleSummaries(schedules))}`;
}

/** The whole prompt of a command-line tool's request. */
export function cliPrompt(history: readonly ChatTurn[], text: string, language: string, part: string): string {
  const conversation = history.length > 0 ? `\n\nConversation history:\n${history.map((m) => `${m.role}: ${m.content}`).join("\n")}` : "";
  return `${CLI_PROMPT}${conversation}\n\nUser message: ${text}\n\nUser language: ${language}${part}`;
}

/** The messages of an API request: the history, then the new message with its context. */
export function apiMessages(history: readonly ChatTurn[], text: string, language: string, part: string): ChatTurn[] {
  return [...history, { role: "user", content: `${text}\n\nUser language: ${language}${part}` }];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The fields of `raw` named in `allowed`, each only when of its kind. */
function pickFields(raw: unknown, allowed: readonly string[]): ScheduleData | null {
  if (!isRecord(raw)) return null;
  const data: ScheduleData = {};
  for (const key of allowed) {
    const value = raw[key];
    if (typeof value === FIELD_KINDS[key] && (typeof value !== "number" || Number.isFinite(value))) data[key] = value as string | number | boolean;
  }
  return data;
}

const text = (value: unknown): value is string => typeof value === "string";

/** A proposed action cut down to what may be carried out, or null when it is not one. */
export function allowAction(raw: unknown): ScheduleChatAction | null {
  if (!isRecord(raw)) return null;
  const name = (value: unknown) => (text(value) ? value : "");
  switch (raw.type) {
    case "create": {
      const data = pickFields(raw.data, CREATE_FIELDS);
      return data ? { type: "create", data } : null;
    }
    case "update": {
      const data = pickFields(raw.data, UPDATE_FIELDS);
      return data && text(raw.scheduleId) ? { type: "update", scheduleId: raw.scheduleId, data } : null;
    }
    case "delete":
    case "runNow":
      return text(raw.scheduleId) ? { type: raw.type, scheduleId: raw.scheduleId, scheduleName: name(raw.scheduleName) } : null;
    case "toggle":
      return text(raw.scheduleId) && typeof raw.enable === "boolean" ? { type: "toggle", scheduleId: raw.scheduleId, enable: raw.enable } : null;
    case "createChained": {
      const data = pickFields(raw.data, CREATE_FIELDS);
      const from = raw.chainFrom;
      if (!data || !isRecord(from) || !text(from.scheduleId)) return null;
      return { type: "createChained", data, chainFrom: { scheduleId: from.scheduleId, on: from.on === "success" ? "success" : "failure" } };
    }
    case "deleteFlow":
      return text(raw.flowGroupId) ? { type: "deleteFlow", flowGroupId: raw.flowGroupId, flowName: name(raw.flowName) } : null;
    case "renameFlow":
      return text(raw.flowGroupId) && text(raw.newName) ? { type: "renameFlow", flowGroupId: raw.flowGroupId, newName: raw.newName } : null;
    default:
      return null;
  }
}

/**
 * Reads a model's answer: a fenced or bare JSON object with a reply and maybe an action. Tools on
 * the command line must give a text reply; otherwise, and for anything that is not such an object,
 * the whole answer is the reply.
 */
export function readAnswer(answer: string, needsTextReply: boolean): { reply: string; action: ScheduleChatAction | null } {
  const trimmed = answer.trim();
  let body = trimmed;
  if (body.startsWith("```")) {
    body = body.slice(3);
    if (body.startsWith("json")) body = body.slice(4);
    if (body.startsWith("\n")) body = body.slice(1);
    if (body.endsWith("```")) {
      body = body.slice(0, -3);
      if (body.endsWith("\n")) body = body.slice(0, -1);
    }
  }
  const open = body.indexOf("{");
  const close = body.lastIndexOf("}");
  if (open !== -1 && close > open) body = body.slice(open, close + 1);
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { reply: trimmed, action: null };
  }
  if (!isRecord(parsed) || (needsTextReply && !text(parsed.reply))) return { reply: trimmed, action: null };
  return { reply: text(parsed.reply) ? parsed.reply : "", action: allowAction(parsed.action) };
}

/** The schedule fields an action writes, in the order the card lists them. */
export function writtenFields(action: ScheduleChatAction): Array<[string, string | number | boolean]> {
  if (action.type !== "create" && action.type !== "update" && action.type !== "createChained") return [];
  return Object.entries(action.data);
}
