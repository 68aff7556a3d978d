// The pure side of the sessions panel: the records read from the tracker, titles and labels,
// search, order, pages and project groups, prompt cleaning, resume lines and the live map.
import { agentResumeCommand } from "../agents/agentDefinitions";
import { channelFlags, channelPrefix, type ChannelSelection } from "../agents/channelLaunch";
import type { SessionActivity } from "../terminal/terminalStore";

export interface AgentSessionInfo {
  id: string;
  agentType: string;
  projectPath: string | null;
  projectName: string | null;
  sessionFile: string;
  modelName: string | null;
  estimatedCostUsd: number;
  messageCount: number;
  startedAt: number | null;
  endedAt: number | null;
  gitBranch: string | null;
  summary: string | null;
  firstPrompt: string | null;
  lastPrompt: string | null;
}

export interface SessionMessage {
  role: string;
  content: string;
  timestamp: number | null;
}

export interface SessionDetail {
  info: AgentSessionInfo | null;
  messages: SessionMessage[];
  subagents: { id: string; agentType: string; description: string; modelName: string | null; messageCount: number; estimatedCostUsd: number }[];
  toolUsage: { toolName: string; count: number }[];
  impact: { filesChanged: number; linesAdded: number; linesRemoved: number; filesList: string[] };
  timeline: { timestamp: number | null; eventType: string; description: string }[];
}

export const SCAN_LIMIT = 200;
export const PAGE_SIZE = 40;
export const LIVE_MAP_MS = 10_000;
export const DETAIL_REFRESH_MS = 15_000;
export const UNKNOWN_PROJECT = "unknown";

type Json = Record<string, unknown>;
const isRecord = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const str = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const time = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null);
const records = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isRecord) : []);

export function toSessionInfo(value: unknown): AgentSessionInfo | null {
  if (!isRecord(value) || typeof value.id !== "string") return null;
  return {
    id: value.id,
    agentType: str(value.agentType) ?? "",
    projectPath: str(value.projectPath),
    projectName: str(value.projectName),
    sessionFile: str(value.sessionFile) ?? "",
    modelName: str(value.modelName),
    estimatedCostUsd: num(value.estimatedCostUsd),
    messageCount: num(value.messageCount),
    startedAt: time(value.startedAt),
    endedAt: time(value.endedAt),
    gitBranch: str(value.gitBranch),
    summary: str(value.summary),
    firstPrompt: str(value.firstPrompt),
    lastPrompt: str(value.lastPrompt),
  };
}

export function toSessionDetail(value: unknown): SessionDetail {
  const record = isRecord(value) ? value : {};
  const impact = isRecord(record.impact) ? record.impact : {};
  return {
    info: toSessionInfo(record.info),
    messages: records(record.messages).map((message) => ({
      role: String(message.role ?? ""),
      content: typeof message.content === "string" ? message.content : "",
      timestamp: time(message.timestamp),
    })),
    subagents: records(record.subagents).map((agent) => ({
      id: String(agent.id ?? ""),
      agentType: String(agent.agentType ?? ""),
      description: String(agent.description ?? ""),
      modelName: str(agent.modelName),
      messageCount: num(agent.messageCount),
      estimatedCostUsd: num(agent.estimatedCostUsd),
    })),
    toolUsage: records(record.toolUsage).map((tool) => ({ toolName: String(tool.toolName ?? ""), count: num(tool.count) })),
    impact: {
      filesChanged: num(impact.filesChanged),
      linesAdded: num(impact.linesAdded),
      linesRemoved: num(impact.linesRemoved),
      filesList: Array.isArray(impact.filesList) ? impact.filesList.filter((file): file is string => typeof file === "string") : [],
    },
    timeline: records(record.timeline).map((event) => ({
      timestamp: time(event.timestamp),
      eventType: String(event.eventType ?? ""),
      description: String(event.description ?? ""),
    })),
  };
}

export function projectKey(session: Pick<AgentSessionInfo, "projectPath">): string {
  return session.projectPath ?? UNKNOWN_PROJECT;
}

/** The title a session has without a user-given name. */
function naturalTitle(session: AgentSessionInfo): string {
  return session.lastPrompt ?? session.firstPrompt ?? session.summary ?? session.id.slice(0, 12);
}

export function sessionTitle(session: AgentSessionInfo, name: string | undefined): string {
  return name || naturalTitle(session);
}

export function secondLine(session: AgentSessionInfo, name: string | undefined): string | null {
  if (name) return naturalTitle(session);
  if (session.firstPrompt && session.lastPrompt && session.firstPrompt !== session.lastPrompt) return session.firstPrompt;
  return null;
}

/** The user's home folder, read from where the agents keep their logs (".claude", ".codex", ...). */
export function homeFromSessionFiles(sessions: readonly AgentSessionInfo[]): string | null {
  for (const session of sessions) {
    const match = /^(\/(?:home\/[^/]+|root|Users\/[^/]+))\/\./.exec(session.sessionFile);
    if (match) return match[1]!;
  }
  return null;
}

export function projectLabel(key: string): string | null {
  if (key === UNKNOWN_PROJECT) return null;
  return key.split("/").filter(Boolean).at(-1) ?? key;
}

export function displayPath(key: string, home: string | null): string {
  if (key === UNKNOWN_PROJECT) return "";
  if (home && (key === home || key.startsWith(`${home}/`))) return `~${key.slice(home.length)}`;
  return key;
}

export function matchesSearch(session: AgentSessionInfo, name: string | undefined, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return [name, session.summary, session.id, session.projectName, session.projectPath, session.modelName].some(
    (field) => typeof field === "string" && field.toLowerCase().includes(needle),
  );
}

/** Live sessions first, then newest start first. */
export function orderSessions(sessions: readonly AgentSessionInfo[], isLive: (session: AgentSessionInfo) => boolean): AgentSessionInfo[] {
  return [...sessions].sort((a, b) => Number(isLive(b)) - Number(isLive(a)) || (b.startedAt ?? 0) - (a.startedAt ?? 0));
}

/** The first project key (in list order) that is, holds or lies inside `directory`. */
export function currentWorkspaceKey(sessions: readonly AgentSessionInfo[], directory: string): string | null {
  if (!directory) return null;
  const seen = new Set<string>();
  for (const session of sessions) {
    const key = projectKey(session);
    if (seen.has(key)) continue;
    seen.add(key);
    if (key === UNKNOWN_PROJECT) continue;
    if (key === directory || directory.startsWith(`${key}/`) || key.startsWith(`${directory}/`)) return key;
  }
  return null;
}

export interface SessionGroup {
  key: string;
  sessions: AgentSessionInfo[];
  live: boolean;
  cost: number;
}

/** Groups of the shown sessions: current workspace, then live groups, then newest start first. */
export function groupSessions(shown: readonly AgentSessionInfo[], isLive: (session: AgentSessionInfo) => boolean, current: string | null): SessionGroup[] {
  const groups = new Map<string, SessionGroup>();
  for (const session of shown) {
    const key = projectKey(session);
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, sessions: [], live: false, cost: 0 }));
    group.sessions.push(session);
    group.live ||= isLive(session);
    group.cost += session.estimatedCostUsd;
  }
  const latest = (group: SessionGroup) => Math.max(...group.sessions.map((session) => session.startedAt ?? 0));
  return [...groups.values()].sort(
    (a, b) => Number(b.key === current) - Number(a.key === current) || Number(b.live) - Number(a.live) || latest(b) - latest(a),
  );
}

/**
 * The groups as one run of rows, as the windowed list draws them: before every group but the first
 * a gap, then its header, then its sessions (`first` for the group's first, which has no space above).
 */
export type GroupRow = { group: SessionGroup; key: string } & (
  | { kind: "gap" }
  | { kind: "header" }
  | { kind: "session"; session: AgentSessionInfo; first: boolean }
);

export function groupRows(groups: readonly SessionGroup[]): GroupRow[] {
  const rows: GroupRow[] = [];
  groups.forEach((group, index) => {
    if (index > 0) rows.push({ group, key: `gap:${group.key}`, kind: "gap" });
    rows.push({ group, key: `header:${group.key}`, kind: "header" });
    group.sessions.forEach((session, at) => rows.push({ group, key: `session:${session.id}`, kind: "session", session, first: at === 0 }));
  });
  return rows;
}

export interface ProjectEntry {
  key: string;
  count: number;
  live: boolean;
}

/** The project menu: current workspace, then live projects, then by number of sessions. */
export function projectMenu(sessions: readonly AgentSessionInfo[], isLive: (session: AgentSessionInfo) => boolean, current: string | null): ProjectEntry[] {
  const entries = new Map<string, ProjectEntry>();
  for (const session of sessions) {
    const key = projectKey(session);
    const entry = entries.get(key) ?? { key, count: 0, live: false };
    entry.count += 1;
    entry.live ||= isLive(session);
    entries.set(key, entry);
  }
  return [...entries.values()].sort(
    (a, b) => Number(b.key === current) - Number(a.key === current) || Number(b.live) - Number(a.live) || b.count - a.count,
  );
}

export function formatDuration(startMs: number | null, endMs: number | null, nowMs: number): string {
  if (startMs === null) return "";
  const seconds = Math.max(0, Math.floor(((endMs ?? nowMs) - startMs) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function relativeStart(startMs: number | null, nowMs: number, unknown: string): string {
  if (startMs === null) return unknown;
  const hours = (nowMs - startMs) / 3_600_000;
  if (hours < 1) return `${Math.max(0, Math.floor(hours * 60))}m ago`;
  if (hours < 24) return `${Math.floor(hours)}h ago`;
  if (hours < 168) return `${Math.floor(hours / 24)}d ago`;
  return new Date(startMs).toLocaleDateString("en-US", { month: "short", day: "numeric" });
}

export function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

const HIDDEN_MARKERS = ["<local-command-caveat>", "<system-reminder>", "DO NOT respond to these messages"];

/** A user prompt as the conversation list shows it; null when it is hidden. */
export function cleanPrompt(content: string): string | null {
  if (HIDDEN_MARKERS.some((marker) => content.includes(marker))) return null;
  const command = /<command-name>\s*(\/\S+)\s*<\/command-name>/.exec(content);
  if (command) {
    const args = /<command-args>([\s\S]*?)<\/command-args>/.exec(content)?.[1]?.trim();
    return args ? `${command[1]} ${args}` : command[1]!;
  }
  const text = content
    .replace(/<\/?[A-Za-z][^>]*>/g, "")
    .replace(/<\/?[A-Za-z][^>]*$/, "")
    .trim()
    .replace(/\s{2,}/g, " ");
  return text === "" ? null : text;
}

/** The user's prompts that have content, in the order received. */
export function userPrompts(messages: readonly SessionMessage[]): SessionMessage[] {
  return messages.filter((message) => message.role === "user" && message.content.trim() !== "");
}

/** The line that resumes a session in a shell, or null when its agent cannot resume. */
export function resumeLine(session: AgentSessionInfo, skipPermissions: boolean, channels: ChannelSelection, channelId?: string): string | null {
  const command = agentResumeCommand(session.agentType, session.id, skipPermissions);
  if (command === undefined) return null;
  const cd = session.projectPath ? `cd '${session.projectPath.replace(/'/g, `'\\''`)}' && ` : "";
  return cd + channelPrefix(channels, channelId) + command + channelFlags(channels);
}

/**
 * One pass of the live map: panes whose agent has a session file map it directly; the others are
 * looked up by working directory, one lookup per directory, one after another.
 */
export async function buildLiveMap(
  activity: Readonly<Record<string, SessionActivity>>,
  lookup: (agentType: string, directory: string) => Promise<string | null>,
  record: (terminalId: string, sessionFile: string) => void,
): Promise<Map<string, string>> {
  const map = new Map<string, string>();
  const candidates: { terminalId: string; agentType: string; directory: string }[] = [];
  for (const [terminalId, entry] of Object.entries(activity)) {
    if (!entry.agentType || entry.agentState === "completed") continue;
    if (entry.agentSessionFile) map.set(entry.agentSessionFile, terminalId);
    else if (entry.agentCwd) candidates.push({ terminalId, agentType: entry.agentType, directory: entry.agentCwd });
  }
  const asked = new Set<string>();
  for (const candidate of candidates) {
    if (asked.has(candidate.directory)) continue;
    asked.add(candidate.directory);
    try {
      const file = await lookup(candidate.agentType, candidate.directory);
      if (file) {
        map.set(file, candidate.terminalId);
        record(candidate.terminalId, file);
      }
    } catch {
      // a pane whose agent cannot be looked up stays unmapped this pass
    }
  }
  return map;
}
