// Reads a list command's reply text into rows off the page's thread: a worker parses it and posts
// the rows back in pieces, each taken in as a task of its own, so frames are drawn in between. A
// page that cannot start the worker reads the text itself and makes the rows in pieces between
// tasks. Short replies (a search's 50) are read at once.
import {
  readReplyRows,
  ROWS_PER_PIECE,
  TEXT_PER_MESSAGE,
  toRow,
  TextPool,
  WORKER_THRESHOLD,
  type SnippetRow,
  type WorkerAnswer,
  type WorkerRequest,
} from "./libraryRows";

class WorkerUnavailable extends Error {}

function startWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./libraryRows.worker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
}

function throughWorker(worker: Worker, text: string, what: string): Promise<SnippetRow[]> {
  return new Promise<SnippetRow[]>((resolve, reject) => {
    const rows: SnippetRow[] = [];
    let heard = false;
    const finish = (settle: () => void) => {
      worker.terminate(); // its heap goes with it
      settle();
    };
    worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
      heard = true;
      const answer = event.data;
      if (answer.kind === "rows") for (const row of answer.rows) rows.push(row);
      else if (answer.kind === "done") finish(() => resolve(rows));
      else finish(() => reject(answer.error));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish(() => reject(heard ? `Failed to load ${what}: ${event.message}` : new WorkerUnavailable(event.message)));
    };
    // The text is copied into the worker a piece per task: one message of 20 MB would hold the page
    // as long as reading it here.
    const send = async () => {
      for (let start = 0; start < text.length; start += TEXT_PER_MESSAGE) {
        if (start > 0) await nextTask();
        const piece: WorkerRequest = { kind: "text", text: text.slice(start, start + TEXT_PER_MESSAGE) };
        worker.postMessage(piece);
      }
      const end: WorkerRequest = { kind: "end", what };
      worker.postMessage(end);
    };
    void send();
  });
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The page's own reading: one parse, then the rows made a piece per task. */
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
    for (let i = start; i < end; i++) rows[i] = toRow(records[i], pool);
  }
  return rows;
}

/** The rows of a list command's reply text (the host's `{ok, value}` envelope), in its order. */
export async function rowsFromReply(text: string, what: string): Promise<SnippetRow[]> {
  if (text.length < WORKER_THRESHOLD) {
    const reading = readReplyRows(text, what);
    if (!reading.ok) throw reading.error;
    return reading.rows;
  }
  const worker = startWorker();
  if (worker) {
    try {
      return await throughWorker(worker, text, what);
    } catch (error) {
      if (!(error instanceof WorkerUnavailable)) throw error;
      console.warn("The rows worker did not start; reading the library on the page:", error.message);
    }
  }
  return inPieces(text, what);
}
