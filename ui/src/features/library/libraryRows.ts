// The library's rows as the lists hold them: only the fields a list shows or filters by. The
// editor, a duplicate and a variable form read the snippet's full record when they need it.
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

/** Records of a long reply read (parsed and made rows) at once, between two tasks of the page. */
export const ROWS_PER_PIECE = 4000;

/** Reply texts shorter than this are read in one go (a search answers at most 50). */
export const PIECES_THRESHOLD = 256 * 1024;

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

/** A core snippet record in the page's form (absent fields as the list expects them). */
export function toSnippet(record: Record<string, unknown>): SnippetWithTags {
  const value = record as Partial<SnippetWithTags>;
  return {
    id: String(value.id),
    title: value.title ?? "",
    command: value.command ?? "",
    folderId: value.folderId ?? null,
    notes: value.notes ?? null,
    isPinned: value.isPinned === true,
    variables: Array.isArray(value.variables) ? value.variables : null,
    createdAt: value.createdAt ?? 0,
    updatedAt: value.updatedAt ?? 0,
    tagIds: Array.isArray(value.tagIds) ? value.tagIds : [],
  };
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

/** Whether two lists of ids are the same, in the same order. */
function sameIds(a: readonly string[], b: readonly unknown[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== String(b[i])) return false;
  return true;
}

/** Whether a core record reads as the row already held for it. */
function sameRow(row: SnippetRow, record: Partial<SnippetWithTags>): boolean {
  return (
    row.id === String(record.id) &&
    row.title === (record.title ?? "") &&
    row.command === (record.command ?? "") &&
    row.folderId === (typeof record.folderId === "string" ? record.folderId : null) &&
    row.isPinned === (record.isPinned === true) &&
    row.updatedAt === (record.updatedAt ?? 0) &&
    sameIds(row.tagIds, Array.isArray(record.tagIds) ? record.tagIds : [])
  );
}

/** How far from its place in the earlier answer a record is looked for (a used snippet moves up). */
const REUSE_REACH = 2;

/**
 * Makes the rows of a new answer, keeping the row of the earlier answer for each record that has
 * not changed. A page loads the whole library again and again (each palette appearance, each
 * change made elsewhere); kept rows are no new garbage for the engine to collect, and a list draws
 * a kept row without drawing it again. Answers come in nearly the same order, so each record is
 * looked for near the place its predecessor was found; a record not found there gets a new row.
 */
export class RowMaker {
  private shift = 0;
  private readonly pool = new TextPool();

  constructor(private readonly previous: readonly SnippetRow[] = []) {}

  /** The row for the record at `index` of the new answer. */
  row(record: unknown, index: number): SnippetRow {
    const value = (record ?? {}) as Partial<SnippetWithTags>;
    const previous = this.previous;
    if (previous.length > 0) {
      const id = String(value.id);
      const near = index + this.shift;
      for (let step = 0; step <= REUSE_REACH * 2; step++) {
        // 0, -1, +1, -2, +2 around the expected place.
        const at = near + (step % 2 === 0 ? step / 2 : -(step + 1) / 2);
        const kept = previous[at];
        if (kept === undefined || kept.id !== id) continue;
        this.shift = at - index;
        if (sameRow(kept, value)) return kept;
        break;
      }
    }
    return toRow(value, this.pool);
  }
}

/** What reading a reply gave: the rows in the answer's order, or the core's error text. */
export type RowsReading = { ok: true; rows: SnippetRow[] } | { ok: false; error: string };

/** The answer of a reply text (`{ok, value}` or `{ok, error}`) as rows, in its order. */
export function readReplyRows(text: string, what: string, previous: readonly SnippetRow[] = []): RowsReading {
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
  const maker = new RowMaker(previous);
  const records = envelope.value as unknown[];
  const rows = new Array<SnippetRow>(records.length);
  for (let i = 0; i < records.length; i++) {
    rows[i] = maker.row(records[i], i);
    records[i] = null; // the full record goes as soon as its row is made
  }
  return { ok: true, rows };
}
