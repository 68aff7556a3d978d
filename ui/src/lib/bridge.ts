// The page bridge: the only code that talks to the desktop host. Commands go out through the
// WebKit script message handler "tessary" (each post answers with a promise); events come in through
// window.__tessaryEmit, which the host calls in every view. Views use the command groups in ./api
// and the functions below, never the message handler itself.

export type CommandArgs = Record<string, unknown>;

/** What the host answers to every posted command. */
export type BridgeReply = { ok: true; value: unknown } | { ok: false; error: string };

interface MessageHandler {
  /**
   * Takes the call as one JSON text (`{cmd, args, replyAs}`), so the host knows its size before
   * reading it. With `replyAs: "text"` the host answers the reply as its JSON text too; with
   * `replyAs: "pieces"` likewise, but a long reply text comes in pieces (see wholeReply). A long
   * call goes as pieces of its text instead (see postPieces).
   */
  postMessage(message: string): Promise<BridgeReply | string>;
}

/** One delivered event; views read only `payload`. */
export interface TessaryEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: TessaryEvent<T>) => void;
export type UnlistenFn = () => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tessary?: MessageHandler } };
    __tessaryEmit?: (name: string, payload: unknown) => void;
    __tessaryIntake?: () => Promise<void> | undefined;
    __tessaryPostCall?: (text: string, pieceChars?: number) => Promise<BridgeReply | string>;
  }
}

function messageHandler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.tessary;
}

/** True when the page runs inside the desktop host (a page bridge is present). */
export function isDesktopShell(): boolean {
  return messageHandler() !== undefined;
}

/** The text of a failure: the core rejects with plain strings, the page itself with errors. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function readReplyText(text: string): BridgeReply {
  try {
    return JSON.parse(text) as BridgeReply;
  } catch {
    return null as unknown as BridgeReply; // reported below as a malformed reply
  }
}

/**
 * A call text longer than this many characters goes out in pieces of at most this many. Handing a
 * page's text over, WebKit copies it into the host and the host converts it to UTF-8, both on the
 * host's main thread, where every window waits meanwhile (about 20 ms per MiB): a piece keeps
 * that to a frame's time, and the host draws and answers other windows between pieces.
 */
export const PIECE_CHARS = 512 * 1024;

/** The length of `text` in UTF-8 bytes, as the host counts it (a lone surrogate becomes U+FFFD). */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) {
      bytes += 1;
    } else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 2; // a pair: 4 bytes for its 2 units
      i++;
    } else {
      bytes += 2;
    }
  }
  return bytes;
}

/**
 * Where the pieces of `text` end: every piece has at most `size` characters (`size` ≥ 2), and no
 * border falls between the two halves of a surrogate pair (the host converts each piece alone).
 */
export function pieceEnds(text: string, size = PIECE_CHARS): number[] {
  const ends: number[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(start + size, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    ends.push(end);
    start = end;
  }
  return ends;
}

type Answer = BridgeReply | string;

// Calls posted after a call in pieces wait until its last piece has been posted, so that the
// host gets a page's calls in the order the page made them: the last call queued so far resolves
// this once it has gone out (never rejects). Null while nothing waits.
let postingTail: Promise<void> | null = null;
let nextPiecedCall = 1;

function postNow(handler: MessageHandler, message: string): Promise<Answer> {
  try {
    return handler.postMessage(message);
  } catch (reason) {
    return Promise.reject(reason);
  }
}

/**
 * Posts a call text, in pieces when it is long, after whatever this page queued before it.
 * Resolves with the host's answer: for a call in pieces, the last piece's, or the refusal of an
 * earlier one (the rest is not sent then).
 */
function postCall(handler: MessageHandler, text: string, pieceChars = PIECE_CHARS): Promise<Answer> {
  const pieced = text.length > pieceChars;
  if (postingTail === null && !pieced) return postNow(handler, text);
  let settle: (answer: Promise<Answer>) => void = () => {};
  const answer = new Promise<Answer>((resolve) => (settle = resolve));
  const posted = (postingTail ?? Promise.resolve()).then(() =>
    pieced ? postPieces(handler, text, pieceChars, settle) : settle(postNow(handler, text)),
  );
  postingTail = posted;
  void posted.then(() => {
    if (postingTail === posted) postingTail = null;
  });
  return answer;
}

/**
 * Each piece is one message: a header line `piece <call> <index> <count> <bytes>` (the call's
 * number in this page, the piece's index from 0, the number of pieces, the whole text's length
 * in UTF-8 bytes) and then the piece's characters as they are. It cannot be taken for a call (a
 * JSON object). Each piece waits for the host's acknowledgement of the one before.
 */
async function postPieces(
  handler: MessageHandler,
  text: string,
  pieceChars: number,
  settle: (answer: Promise<Answer>) => void,
): Promise<void> {
  const call = nextPiecedCall++;
  const bytes = utf8Length(text);
  const ends = pieceEnds(text, pieceChars);
  let start = 0;
  for (const [index, end] of ends.entries()) {
    const answer = postNow(handler, `piece ${call} ${index} ${ends.length} ${bytes}\n${text.slice(start, end)}`);
    start = end;
    if (index === ends.length - 1) {
      settle(answer);
      return;
    }
    try {
      const ack = await answer;
      if (typeof ack === "object" && ack !== null && ack.ok === false) {
        settle(Promise.resolve(ack));
        return;
      }
    } catch (reason) {
      settle(Promise.reject(reason));
      return;
    }
  }
}

/** How the host begins an answer that is the first piece of a long reply text. */
const REPLY_PIECES_HEAD = /^pieces (\d+) (\d+)(?: (\S+))?\n/;

/** The host's answer to a call that named the reply text it holds, when the text is still that one. */
const SAME_REPLY = /^same (\S+)$/;

/** A reply handed back unread (see `InvokeOptions.replyPieces`). */
export interface ReplyText {
  /** Its text in the pieces the host sent (one for a reply that came whole); none when `same`. */
  pieces: string[];
  /** The host's mark of a long reply's text, to name it as held when asking again; null for a short one. */
  mark: string | null;
  /** The text is the one the call named as held (`known`): it was not sent again. */
  same: boolean;
}

/**
 * The reply text of an answer that may be the first piece of a long one, in the pieces the host
 * cut it into: `pieces <reply> <count> <mark>`, a line break and the first piece. The others are asked
 * for one at a time (`reply-piece <reply> <index>`), each as the host answered the one before, so
 * that no hand-over holds the web process every window shares for more than a frame's time, and
 * the page draws between them. Resolves with the pieces (one for a reply that came whole), whose
 * text is the one the host would have answered at once, or with the host's refusal (an object).
 * Once `wanted` says no, the rest is not asked for (the host drops it in time) and it rejects with
 * `READING_DROPPED`.
 */
async function replyPieces(handler: MessageHandler, answer: Answer, wanted: () => boolean = () => true): Promise<ReplyText | BridgeReply> {
  if (typeof answer !== "string") return answer;
  const same = answer.startsWith("same ") ? SAME_REPLY.exec(answer) : null;
  if (same !== null) return { pieces: [], mark: same[1]!, same: true };
  const head = answer.startsWith("pieces ") ? REPLY_PIECES_HEAD.exec(answer.slice(0, 96)) : null;
  if (head === null) return { pieces: [answer], mark: null, same: false }; // a whole reply, or a malformed one reported as such
  const [reply, count, mark] = [head[1], Number(head[2]), head[3] ?? null];
  const pieces = [answer.slice(head[0].length)];
  for (let index = 1; index < count; index++) {
    if (!wanted()) throw READING_DROPPED;
    const piece = await postNow(handler, `reply-piece ${reply} ${index}`);
    if (typeof piece !== "string") return piece;
    pieces.push(piece);
  }
  return { pieces, mark, same: false };
}

/** The whole reply text of an answer that may come in pieces (see `replyPieces`), or the host's refusal. */
async function wholeReply(handler: MessageHandler, answer: Answer): Promise<Answer> {
  const reply = await replyPieces(handler, answer);
  if (!("pieces" in reply)) return reply;
  return reply.pieces.length === 1 ? reply.pieces[0]! : reply.pieces.join("");
}

/** What a reading stopped because its answer is no longer wanted rejects with. */
export const READING_DROPPED = "reading dropped: a newer answer was asked for";

/**
 * How a call is answered: `replyPieces` hands back the host's reply text (`{ok, value}` or
 * `{ok, error}`) unread, in the pieces it came in, as a `ReplyText`: a long answer is read a piece
 * at a time elsewhere, and putting 20 MB back together would hold the page for tens of
 * milliseconds. `wanted` is asked before each further piece of a long reply (see `replyPieces`).
 * `known` names the mark of a long reply text the page holds for this same call: while the text
 * is still that one the host answers `same` and sends nothing again.
 */
export interface InvokeOptions {
  replyPieces?: boolean;
  wanted?: () => boolean;
  known?: string | null;
}

/**
 * Calls a command of the core (or a "host:" service). Resolves with its result; rejects with the
 * error text exactly as the core wrote it. Arguments left undefined are not sent. With
 * `replyPieces` it resolves with the reply's text instead, in its pieces (a `ReplyText`), for a
 * large answer to be read elsewhere (a piece per task); a call the host refused before reading it
 * still rejects with its error.
 */
export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}, options: InvokeOptions = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw `Failed to call ${cmd}: the desktop host is not available`;
  const sent: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  // The call goes out as one JSON text and the reply comes back as one: a string crosses between
  // page and host far faster than a large object (thousands of records), the host can refuse a
  // call by its length before reading it, and parsing here is cheap. A long reply comes in pieces
  // put together here. A call the host refuses before reading it is answered with an object.
  let reply: BridgeReply;
  try {
    const known = options.replyPieces && options.known ? options.known : undefined;
    const first = await postCall(handler, JSON.stringify({ cmd, args: sent, replyAs: "pieces", known }));
    if (options.replyPieces) {
      const text = await replyPieces(handler, first, options.wanted);
      if ("pieces" in text) return text as T;
      reply = text;
    } else {
      const answer = await wholeReply(handler, first);
      reply = typeof answer === "string" ? readReplyText(answer) : answer;
    }
  } catch (reason) {
    throw errorText(reason);
  }
  if (reply === null || typeof reply !== "object" || typeof reply.ok !== "boolean") {
    throw `Failed to call ${cmd}: malformed reply from the desktop host`;
  }
  if (!reply.ok) throw reply.error;
  return reply.value as T;
}

// Listener registry of this page. Ids are per page and never reused.
interface Registration {
  event: string;
  handler: EventHandler;
}
const listeners = new Map<number, Registration>();
let nextListenerId = 1;

function deliver(name: string, payload: unknown): void {
  // Copy first: a handler may unlisten (itself or another) while we walk the list.
  for (const [id, registration] of [...listeners]) {
    if (registration.event !== name || !listeners.has(id)) continue;
    try {
      registration.handler({ event: name, id, payload });
    } catch (error) {
      console.error(`Failed to handle event ${name}:`, error);
    }
  }
}

let intakeGate: (() => Promise<void> | undefined) | null = null;

/**
 * Sets what the host waits for after each batch of events before it sends the next: a promise
 * while the page is still busy with what earlier events brought (output not drawn yet), so that
 * a flood is slowed at its source instead of piling up in the page.
 */
export function setEventIntakeGate(gate: (() => Promise<void> | undefined) | null): void {
  intakeGate = gate;
}

/** Installs the hooks the host calls to deliver events to this page; safe to call repeatedly. */
export function installEventSink(): void {
  if (typeof window === "undefined") return;
  window.__tessaryEmit = deliver;
  window.__tessaryIntake = () => intakeGate?.();
}
installEventSink();

// End-to-end checks and benchmarks post a call text the way `invoke` posts it, in pieces (of the
// size given) when it is long, and get the host's answer as `invoke` gets it, a reply in pieces put
// together (present only under WebDriver).
if (typeof window !== "undefined" && typeof navigator !== "undefined" && navigator.webdriver) {
  window.__tessaryPostCall = async (text, pieceChars) => {
    const handler = messageHandler();
    if (!handler) throw "no host";
    return wholeReply(handler, await postCall(handler, text, Math.max(2, pieceChars ?? PIECE_CHARS)));
  };
}

/**
 * Tells the host whether this page listens to an event: the host delivers an event only to the
 * pages that named it. Sent when the first listener of a name comes and the last one goes.
 */
function tellHost(service: "host:event.listen" | "host:event.unlisten", event: string): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return invoke<null>(service, { event }).then(
    () => undefined,
    (error: unknown) => console.error(`Failed to ${service === "host:event.listen" ? "listen to" : "stop listening to"} ${event}:`, error),
  );
}

/** Subscribes to an application event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const first = listenerCount(event) === 0;
  const id = nextListenerId++;
  listeners.set(id, { event, handler: handler as EventHandler });
  if (first) await tellHost("host:event.listen", event);
  return () => {
    if (!listeners.delete(id)) return;
    if (listenerCount(event) === 0) void tellHost("host:event.unlisten", event);
  };
}

/** Number of live subscriptions (for leak checks in tests and diagnostics). */
export function listenerCount(event?: string): number {
  if (event === undefined) return listeners.size;
  let count = 0;
  for (const registration of listeners.values()) if (registration.event === event) count++;
  return count;
}

/** Sends an event to every window of the application and to the core. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>("host:emit", { event, payload: payload ?? null });
}
