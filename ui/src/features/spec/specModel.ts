// The pure side of the spec panel: reading a verdict, status overrides, the texts sent to the
// agent, ages, list titles and which view the panel shows.

export type ItemStatus = "met" | "partial" | "unmet";
export type EvidenceSource = "conversation" | "diff" | "both";

export interface VerdictItem {
  specItem: string;
  status: ItemStatus;
  evidence: string;
  evidenceSource: EvidenceSource;
}

export interface ParsedVerification {
  summaryTitle: string | null;
  items: VerdictItem[];
  extras: string[];
  overallScore: number;
}

/** Item position (decimal text) → status chosen by the user. */
export type StatusOverrides = Record<string, ItemStatus>;

export interface SpecRecord {
  id: string;
  sessionId: string;
  projectPath: string | null;
  title: string | null;
  contentMd: string;
  createdAt: number;
  updatedAt: number;
}

export interface VerificationRecord {
  id: string;
  specId: string;
  createdAt: number;
  resultJson: string | null;
  statusOverrides: string | null;
}

const STATUSES: readonly string[] = ["met", "partial", "unmet"];
const SOURCES: readonly string[] = ["conversation", "diff", "both"];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function pick(record: Record<string, unknown>, camel: string, snake: string): unknown {
  return record[camel] !== undefined ? record[camel] : record[snake];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A verdict in either key style; null when it is not JSON or has no `items` array. */
export function parseVerification(resultJson: string | null | undefined): ParsedVerification | null {
  if (!resultJson) return null;
  let root: unknown;
  try {
    root = JSON.parse(resultJson);
  } catch {
    return null;
  }
  if (!isRecord(root) || !Array.isArray(root.items)) return null;
  const items = root.items.map((raw): VerdictItem => {
    const item = isRecord(raw) ? raw : {};
    const status = item.status;
    const source = pick(item, "evidenceSource", "evidence_source");
    return {
      specItem: text(pick(item, "specItem", "spec_item")),
      status: typeof status === "string" && STATUSES.includes(status) ? (status as ItemStatus) : "partial",
      evidence: text(item.evidence),
      evidenceSource: typeof source === "string" && SOURCES.includes(source) ? (source as EvidenceSource) : "conversation",
    };
  });
  const title = pick(root, "summaryTitle", "summary_title");
  const score = pick(root, "overallScore", "overall_score");
  return {
    summaryTitle: typeof title === "string" ? title : null,
    items,
    extras: Array.isArray(root.extras) ? root.extras.map((extra) => (typeof extra === "string" ? extra : JSON.stringify(extra))) : [],
    overallScore: typeof score === "number" && Number.isFinite(score) ? score : 0,
  };
}

/** The stored overrides text; null when it does not parse (the caller logs that). */
export function parseOverrides(stored: string | null | undefined): StatusOverrides | null {
  if (!stored) return {};
  try {
    const value: unknown = JSON.parse(stored);
    if (!isRecord(value)) return null;
    const overrides: StatusOverrides = {};
    for (const [key, status] of Object.entries(value)) {
      if (typeof status === "string" && STATUSES.includes(status)) overrides[key] = status as ItemStatus;
    }
    return overrides;
  } catch {
    return null;
  }
}

export function effectiveStatus(item: VerdictItem, index: number, overrides: StatusOverrides): ItemStatus {
  return overrides[String(index)] ?? item.status;
}

/** The status a click on the icon gives: unmet → partial → met → unmet. */
export function nextStatus(status: string): ItemStatus {
  if (status === "unmet") return "partial";
  if (status === "partial") return "met";
  return "unmet";
}

export interface ShownItem {
  index: number;
  item: VerdictItem;
  status: ItemStatus;
}

/** The items with their effective status: the unresolved ones first, then the met ones. */
export function reportItems(parsed: ParsedVerification, overrides: StatusOverrides): { open: ShownItem[]; passed: ShownItem[] } {
  const shown = parsed.items.map((item, index) => ({ index, item, status: effectiveStatus(item, index, overrides) }));
  return { open: shown.filter((entry) => entry.status !== "met"), passed: shown.filter((entry) => entry.status === "met") };
}

export function specMessage(draft: string): string {
  return `Please implement the following spec:\n\n${draft.trim()}\n\n`;
}

export function fixMessage(parsed: ParsedVerification, overrides: StatusOverrides): string {
  const { open } = reportItems(parsed, overrides);
  const blocks = open.map(
    (entry, position) =>
      `${position + 1}. [${entry.status.toUpperCase()}] ${entry.item.specItem}\n   Evidence: ${entry.item.evidence}`,
  );
  return `Please fix the following unresolved spec items:\n\n${blocks.join("\n\n")}\n\n`;
}

/** What a bracketed paste may carry: no end-of-paste sequence that would end it early. */
export function pasteSafe(value: string): string {
  let result = value;
  for (;;) {
    const next = result.replaceAll("\u001b[201~", "").replaceAll("\u001b[200~", "");
    if (next === result) return result;
    result = next;
  }
}

export type AgeText = { key: "justNow" } | { key: "minutesAgo" | "hoursAgo" | "daysAgo"; count: number };

export function ageOf(thenMs: number, nowMs: number): AgeText {
  const seconds = Math.max(0, (nowMs - thenMs) / 1000);
  if (seconds < 60) return { key: "justNow" };
  if (seconds < 3600) return { key: "minutesAgo", count: Math.floor(seconds / 60) };
  if (seconds < 86400) return { key: "hoursAgo", count: Math.floor(seconds / 3600) };
  return { key: "daysAgo", count: Math.floor(seconds / 86400) };
}

/** A list row's name: the title, else the first non-blank line cut to 50, else null ("Empty spec"). */
export function specRowTitle(spec: Pick<SpecRecord, "title" | "contentMd">): string | null {
  if (spec.title && spec.title.trim()) return spec.title;
  const line = spec.contentMd.split("\n").find((candidate) => candidate.trim() !== "");
  return line ? line.trim().slice(0, 50) : null;
}

/** The project slug of an agent directory: its last path component. */
export function projectSlug(directory: string | null | undefined): string {
  if (!directory) return "";
  const parts = directory.split("/").filter((part) => part !== "");
  return parts.at(-1) ?? "";
}

export const DESIGN_DOC_LIMIT = 50_000;

export type PanelState = "noSession" | "verifying" | "report" | "done" | "writing" | "empty";

export interface PanelInputs {
  sessionId: string | null;
  verifyingHere: boolean;
  hasReport: boolean;
  editMode: boolean;
  agentState: string | null;
  hasContent: boolean;
}

export function panelState(input: PanelInputs): PanelState {
  if (!input.sessionId) return "noSession";
  if (input.verifyingHere) return "verifying";
  if (input.hasReport && !input.editMode) return "report";
  if (input.hasContent && (input.agentState === "completed" || input.agentState === "idle")) return "done";
  if (input.hasContent) return "writing";
  return "empty";
}

/** Whether text may go to the pane's agent: one is detected and has not completed. */
export function agentTakesInput(agentState: string | null): boolean {
  return agentState !== null && agentState !== "completed";
}

export function toSpec(record: unknown): SpecRecord | null {
  if (!isRecord(record) || typeof record.id !== "string") return null;
  return {
    id: record.id,
    sessionId: text(record.sessionId),
    projectPath: typeof record.projectPath === "string" ? record.projectPath : null,
    title: typeof record.title === "string" ? record.title : null,
    contentMd: text(record.contentMd),
    createdAt: typeof record.createdAt === "number" ? record.createdAt : 0,
    updatedAt: typeof record.updatedAt === "number" ? record.updatedAt : 0,
  };
}

export function toVerification(record: unknown): VerificationRecord | null {
  if (!isRecord(record) || typeof record.id !== "string") return null;
  return {
    id: record.id,
    specId: text(record.specId),
    createdAt: typeof record.createdAt === "number" ? record.createdAt : 0,
    resultJson: typeof record.resultJson === "string" ? record.resultJson : null,
    statusOverrides: typeof record.statusOverrides === "string" ? record.statusOverrides : null,
  };
}
