// A stand-in for the desktop host's message handler, installed where the real host puts it
// (window.webkit.messageHandlers.tessary). Tests script its answers per command and read back
// every message the page posted. Like the host, it answers a call that asks for `replyAs: "text"`
// (or "pieces") with the reply's JSON text, in pieces only as `mark` asks.
import type { BridgeReply, CommandArgs } from "../lib/bridge";

export interface PostedMessage {
  cmd: string;
  args: CommandArgs;
}

type Responder = (args: CommandArgs) => BridgeReply | Promise<BridgeReply>;

export interface FakeHost {
  /** Every command and host service the page called, except the bridge's event bookkeeping. */
  posted: PostedMessage[];
  /** The events the page has told the host it listens to. */
  listened: Set<string>;
  /** Answers `cmd` with this value from now on. */
  answer(cmd: string, value: unknown): void;
  /** Fails `cmd` with this error text from now on. */
  fail(cmd: string, error: string): void;
  respond(cmd: string, responder: Responder): void;
  /**
   * Answers `cmd`, asked in pieces, as a long reply whose text has this mark: in one piece under
   * the host's head, or `same` when the call names the mark as held. Undefined drops the mark.
   */
  mark(cmd: string, mark: string | undefined): void;
  /** The marks the page named as held, a call each. */
  named: string[];
  commands(): string[];
  /** Delivers an event the way the host does. */
  emitToPage(name: string, payload: unknown): void;
  uninstall(): void;
}

export function installFakeHost(defaultValue: unknown = null): FakeHost {
  const posted: PostedMessage[] = [];
  const listened = new Set<string>();
  const responders = new Map<string, Responder>();
  const marks = new Map<string, string>();
  const named: string[] = [];
  const handler = {
    async postMessage(text: string): Promise<BridgeReply | string> {
      const message = JSON.parse(text) as PostedMessage & { replyAs?: "text" | "pieces"; known?: string };
      if (message.cmd === "host:event.listen" || message.cmd === "host:event.unlisten") {
        const event = String(message.args.event);
        if (message.cmd === "host:event.listen") listened.add(event);
        else listened.delete(event);
        const ack = { ok: true as const, value: null };
        return message.replyAs ? JSON.stringify(ack) : ack;
      }
      posted.push(structuredClone({ cmd: message.cmd, args: message.args }));
      if (message.known !== undefined) named.push(message.known);
      const responder = responders.get(message.cmd);
      const reply = await (responder ? responder(message.args) : { ok: true as const, value: defaultValue });
      const mark = message.replyAs === "pieces" ? marks.get(message.cmd) : undefined;
      if (mark !== undefined) return message.known === mark ? `same ${mark}` : `pieces 1 1 ${mark}\n${JSON.stringify(reply)}`;
      return message.replyAs ? JSON.stringify(reply) : reply;
    },
  };
  window.webkit = { messageHandlers: { tessary: handler } };
  return {
    posted,
    listened,
    answer: (cmd, value) => responders.set(cmd, () => ({ ok: true, value })),
    fail: (cmd, error) => responders.set(cmd, () => ({ ok: false, error })),
    respond: (cmd, responder) => responders.set(cmd, responder),
    mark: (cmd, mark) => (mark === undefined ? marks.delete(cmd) : marks.set(cmd, mark)),
    named,
    commands: () => posted.map((message) => message.cmd),
    emitToPage: (name, payload) => window.__tessaryEmit?.(name, payload),
    uninstall: () => {
      delete window.webkit;
    },
  };
}
