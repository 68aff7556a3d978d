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
   * reading it. With `replyAs: "text"` the host answers the reply as its JSON text too.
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

/** How a call is answered: `replyText` hands back the host's reply text (`{ok, value}` or `{ok, error}`) unread. */
export interface InvokeOptions {
  replyText?: boolean;
}

/**
 * Calls a command of the core (or a "host:" service). Resolves with its result; rejects with the
 * error text exactly as the core wrote it. Arguments left undefined are not sent. With
 * `replyText` it resolves with the reply's text instead, for a large answer to be read elsewhere
 * (a piece per task); a call the host refused before reading it still rejects with its error.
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
  // call by its length before reading it, and parsing here is cheap. A call the host refuses
  // before reading it is answered with an object.
  let reply: BridgeReply;
  try {
    const answer = await handler.postMessage(JSON.stringify({ cmd, args: sent, replyAs: "text" }));
    if (options.replyText && typeof answer === "string") return answer as T;
    reply = typeof answer === "string" ? readReplyText(answer) : answer;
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
