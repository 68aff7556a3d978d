// The library's rows as the lists hold them: only the fields a list shows or filters by. The
// editor, a duplicate and a variable form read the snippet's full record when they need it. A
// large answer is read here from the core's reply text, in a worker when the page can start one
// (./libraryRows.worker.ts) and else in pieces between frames, so that 100,000 snippets never hold
// the shared web process for long.
import type { SnippetWithTags } from "../palette/types";

/** A snippet as the library list and the Commands panel show it. */
export interface SnippetRow {
  id: string;
  title: string;
  command: string;
  folderId: string | null;
  isPinned: boolean;
  updatedAt: number;
  tagIds: readonly string[];
}

/** Rows handed over at once: a worker's message, or the page's work between two frames. */
export const ROWS_PER_PIECE = 4000;

/** Reply texts shorter than this are read at once on the page (a search answers at most 50). */
export const WORKER_THRESHOLD = 256 * 1024;

const NO_TAGS: readonly string[] = Object.freeze([]);

/**
 * Keeps one copy of each repeated text (tag and folder ids): a parsed answer has a string of its
 * own for every occurrence.
 */
export class TextPool {
  private readonly texts = new Map<string, string>();
  take(text: string): string {
    const kept = this.texts.get(text);
    if (kept !== undefined) return kept;
    this.texts.set(text, text);
    return text;
  }
}

/** A core snippet record (or a full snippet) as a list row; absent fields as the list expects them. */
export function toRow(record: unknown, pool?: TextPool): SnippetRow {
  const value = (record ?? {}) as Partial<SnippetWithTags>;
  const folderId = typeof value.folderId === "string" ? value.folderId : null;
  const tagIds = Array.isArray(value.tagIds) && value.tagIds.length > 0
    ? value.tagIds.map((id) => (pool ? pool.take(String(id)) : String(id)))
    : NO_TAGS;
  return {
    id: String(value.id),
    title: value.title ?? "",
    command: value.command ?? "",
    folderId: folderId !== null && pool ? pool.take(folderId) : folderId,
    isPinned: value.isPinned === true,
    updatedAt: value.updatedAt ?? 0,
    tagIds,
  };
}

/** What reading a reply gave: the rows in the answer's order, or the core's error text. */
export type RowsReading = { ok: true; rows: SnippetRow[] } | { ok: false; error: string };

/** The answer of a reply text (`{ok, value}` or `{ok, error}`) as rows, in its order. */
export function readReplyRows(text: string, what: string): RowsReading {
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    return { ok: false, error: `Failed to load ${what}: malformed reply from the desktop host` };
  }
  const envelope = reply as { ok?: unknown; value?: unknown; error?: unknown };
  if (envelope === null || typeof envelope !== "object" || typeof envelope.ok !== "boolean") {
    return { ok: false, error: `Failed to load ${what}: malformed reply from the desktop host` };
  }
  if (!envelope.ok) return { ok: false, error: String(envelope.error) };
  if (!Array.isArray(envelope.value)) return { ok: false, error: `Failed to load ${what}: unexpected answer` };
  const pool = new TextPool();
  const records = envelope.value as unknown[];
  const rows = new Array<SnippetRow>(records.length);
  for (let i = 0; i < records.length; i++) {
    rows[i] = toRow(records[i], pool);
    records[i] = null; // the full record goes as soon as its row is made
  }
  return { ok: true, rows };
}

/** Characters of a reply text handed to the worker in one message (copied while the page waits). */
export const TEXT_PER_MESSAGE = 1 << 20;

/** Messages to the rows worker: the reply text in pieces, then the end. */
export type WorkerRequest = { kind: "text"; text: string } | { kind: "end"; what: string };

/** Messages of the rows worker: pieces of rows, then the end (or the error instead). */
export type WorkerAnswer =
  | { kind: "rows"; rows: SnippetRow[] }
  | { kind: "done"; count: number }
  | { kind: "error"; error: string };

/** The worker's answer to one reply text, as the messages it posts. */
export function* workerAnswers(text: string, what: string): Generator<WorkerAnswer> {
  const reading = readReplyRows(text, what);
  if (!reading.ok) {
    yield { kind: "error", error: reading.error };
    return;
  }
  for (let start = 0; start < reading.rows.length; start += ROWS_PER_PIECE) {
    yield { kind: "rows", rows: reading.rows.slice(start, start + ROWS_PER_PIECE) };
  }
  yield { kind: "done", count: reading.rows.length };
}
