// Reads a list command's reply text into rows without holding the page for long: one parse, then
// the rows made a piece per task, so frames are drawn in between. Short replies (a search's 50)
// are read in one go.
import { readReplyRows, ROWS_PER_PIECE, PIECES_THRESHOLD, toRow, TextPool, type SnippetRow } from "./libraryRows";

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The page's reading of a long reply: one parse, then the rows made a piece per task. */
async function inPieces(text: string, what: string): Promise<SnippetRow[]> {
  let reply: { ok?: unknown; value?: unknown; error?: unknown };
  try {
    reply = JSON.parse(text) as typeof reply;
  } catch {
    throw `Failed to load ${what}: malformed reply from the desktop host`;
  }
  if (reply === null || typeof reply !== "object" || typeof reply.ok !== "boolean") {
    throw `Failed to load ${what}: malformed reply from the desktop host`;
  }
  if (!reply.ok) throw String(reply.error);
  if (!Array.isArray(reply.value)) throw `Failed to load ${what}: unexpected answer`;
  const records = reply.value as unknown[];
  const pool = new TextPool();
  const rows = new Array<SnippetRow>(records.length);
  for (let start = 0; start < records.length; start += ROWS_PER_PIECE) {
    if (start > 0) await nextTask();
    const end = Math.min(records.length, start + ROWS_PER_PIECE);
    for (let i = start; i < end; i++) {
      rows[i] = toRow(records[i], pool);
      records[i] = null; // the full record goes as soon as its row is made
    }
  }
  return rows;
}

/** The rows of a list command's reply text (the host's `{ok, value}` envelope), in its order. */
export async function rowsFromReply(text: string, what: string): Promise<SnippetRow[]> {
  if (text.length >= PIECES_THRESHOLD) return inPieces(text, what);
  const reading = readReplyRows(text, what);
  if (!reading.ok) throw reading.error;
  return reading.rows;
}
