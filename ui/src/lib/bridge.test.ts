import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import type { BridgeReply, ReplyText } from "./bridge";
import { emit, invoke, isDesktopShell, listen, listenerCount, PIECE_CHARS, pieceEnds, READING_DROPPED, utf8Length } from "./bridge";

describe("invoke", () => {
  it("resolves with the value the host answers", async () => {
    const host = installFakeHost();
    host.answer("get_folders", [{ id: "folder-1" }]);
    await expect(invoke("get_folders")).resolves.toEqual([{ id: "folder-1" }]);
    expect(host.posted).toEqual([{ cmd: "get_folders", args: {} }]);
  });

  it("rejects with the core's error text unchanged", async () => {
    const host = installFakeHost();
    host.fail("get_snippet", "Snippet not found: snp-404");
    await expect(invoke("get_snippet", { id: "snp-404" })).rejects.toBe("Snippet not found: snp-404");
  });

  it("rejects with the text when the host's promise itself fails", async () => {
    const host = installFakeHost();
    host.respond("get_tags", () => Promise.reject(new Error("handler went away")));
    await expect(invoke("get_tags")).rejects.toBe("handler went away");
  });

  it("leaves out arguments that are undefined but keeps null", async () => {
    const host = installFakeHost();
    await invoke("get_live_agent_cost", { agentType: "codex", sessionFile: null, projectPath: undefined });
    expect(host.posted[0]!.args).toEqual({ agentType: "codex", sessionFile: null });
  });

  it("answers in the order the host finishes, not the order of the calls", async () => {
    const host = installFakeHost();
    let releaseSlow: (reply: { ok: true; value: unknown }) => void = () => {};
    host.respond("slow", () => new Promise((resolve) => (releaseSlow = resolve)));
    host.answer("fast", "fast");
    const order: string[] = [];
    const slow = invoke("slow").then((v) => order.push(String(v)));
    const fast = invoke("fast").then((v) => order.push(String(v)));
    await fast;
    releaseSlow({ ok: true, value: "slow" });
    await slow;
    expect(order).toEqual(["fast", "slow"]);
  });

  it.each([null, "text", { value: 1 }])("rejects a malformed reply %j", async (reply) => {
    const host = installFakeHost();
    host.respond("get_tags", () => reply as never);
    await expect(invoke("get_tags")).rejects.toBe("Failed to call get_tags: malformed reply from the desktop host");
  });

  it.each([
    ["a JSON text", '{"ok":true,"value":[{"id":"snp-1","title":"caf\u00e9 \u2713"}]}', { value: [{ id: "snp-1", title: "café ✓" }] }],
    ["an object (a call refused before it was read)", { ok: false, error: "Calls are accepted only from the application's own pages" },
      { error: "Calls are accepted only from the application's own pages" }],
    ["a text that is not JSON", "{ok: true", { error: "Failed to call get_snippets: malformed reply from the desktop host" }],
    ["a JSON text that is no reply", "[1,2]", { error: "Failed to call get_snippets: malformed reply from the desktop host" }],
  ])("asks for the reply as text and reads %s", async (_, answer, expected) => {
    const posted: unknown[] = [];
    window.webkit = { messageHandlers: { tessary: { postMessage: (message) => (posted.push(message), Promise.resolve(answer as never)) } } };
    try {
      const call = invoke("get_snippets", { folderId: "f-1" });
      if ("value" in expected) await expect(call).resolves.toEqual(expected.value);
      else await expect(call).rejects.toBe(expected.error);
      expect(posted).toEqual(['{"cmd":"get_snippets","args":{"folderId":"f-1"},"replyAs":"pieces"}']);
    } finally {
      delete window.webkit;
    }
  });

  it("rejects outside the desktop shell instead of throwing synchronously", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("get_settings")).rejects.toBe("Failed to call get_settings: the desktop host is not available");
  });
});

describe("calls in pieces", () => {
  const pair = "\u{1F600}"; // two UTF-16 units

  it.each([
    ["a pair across the border", "a".repeat(9) + pair + "b".repeat(5), 10],
    ["a pair right at the border", "a".repeat(8) + pair + "b".repeat(5), 10],
    ["pairs only, odd size", pair.repeat(20), 5],
    ["pairs only, size 2", pair.repeat(4), 2],
    ["no pairs", "x".repeat(25), 10],
    ["a lone high surrogate at the end", "a".repeat(9) + "\ud83d", 10],
  ])("never splits a surrogate pair: %s", (_, text, size) => {
    const ends = pieceEnds(text, size);
    let start = 0;
    const pieces = ends.map((end) => text.slice(start, (start = end)));
    expect(pieces.join("")).toBe(text);
    for (const piece of pieces) {
      expect(piece.length).toBeGreaterThan(0);
      expect(piece.length).toBeLessThanOrEqual(size);
      // Each piece alone converts to the same characters as its part of the whole.
      expect(new TextDecoder().decode(new TextEncoder().encode(piece))).toBe(piece.replace(/[\ud800-\udbff]$/, "\ufffd"));
      expect(piece.charCodeAt(0) >= 0xdc00 && piece.charCodeAt(0) <= 0xdfff).toBe(false);
    }
  });

  it.each(["plain", "caf\u00e9 \u2713 \u0800\u07ff", "\u{1F600}\u{10FFFF}x", "lone \ud83d and \ude00 halves", ""])(
    "counts UTF-8 bytes as the host converts them: %j",
    (text) => {
      expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
    },
  );

  // Stands in for the host: answers short calls at once, acknowledges pieces when the test lets
  // it, and reads a call once its last piece came.
  function installPieceHost(options: { refuseFirstPiece?: string } = {}) {
    const arrived: string[] = []; // the calls' commands and the pieces' headers, in the order posted
    const waitingAcks: (() => void)[] = [];
    let assembled = "";
    const read = (text: string) => {
      const call = JSON.parse(text) as { cmd: string; args: { pad?: string } };
      arrived.push(call.cmd);
      return JSON.stringify({ ok: true, value: { cmd: call.cmd, padLength: call.args.pad?.length ?? 0 } });
    };
    const postMessage = (message: string): Promise<BridgeReply | string> => {
      if (!message.startsWith("piece ")) return Promise.resolve(read(message));
      const newline = message.indexOf("\n");
      const [, , index, count, bytes] = message.slice(0, newline).split(" ").map(Number);
      arrived.push(message.slice(0, newline));
      if (options.refuseFirstPiece && index === 0) return Promise.resolve({ ok: false, error: options.refuseFirstPiece });
      assembled = (index === 0 ? "" : assembled) + message.slice(newline + 1);
      if (index === count! - 1) {
        expect(new TextEncoder().encode(assembled).length).toBe(bytes);
        return Promise.resolve(read(assembled));
      }
      return new Promise((resolve) => waitingAcks.push(() => resolve({ ok: true, value: null })));
    };
    window.webkit = { messageHandlers: { tessary: { postMessage } } };
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    return {
      arrived,
      async ackAll() {
        // Acknowledges every piece that waits, as long as new ones come.
        for (;;) {
          await flush();
          const ack = waitingAcks.shift();
          if (!ack) return;
          ack();
        }
      },
      waiting: () => waitingAcks.length,
      flush,
    };
  }

  it("sends a long call in pieces, each after the one before was acknowledged, and answers with the last", async () => {
    const host = installPieceHost();
    try {
      const pad = "x".repeat(PIECE_CHARS) + pair.repeat(PIECE_CHARS / 2);
      const call = invoke("save_text", { pad });
      await host.flush();
      expect(host.arrived).toHaveLength(1);
      expect(host.waiting()).toBe(1);
      await host.ackAll();
      const text = JSON.stringify({ cmd: "save_text", args: { pad }, replyAs: "pieces" });
      const count = pieceEnds(text).length;
      expect(host.arrived).toEqual([
        ...Array.from({ length: count }, (_, index) => expect.stringMatching(new RegExp(`^piece \\d+ ${index} ${count} ${utf8Length(text)}$`))),
        "save_text",
      ]);
      await expect(call).resolves.toEqual({ cmd: "save_text", padLength: pad.length });
    } finally {
      delete window.webkit;
    }
  });

  it("keeps later calls behind a call in pieces until its last piece went", async () => {
    const host = installPieceHost();
    try {
      const pad = "y".repeat(PIECE_CHARS * 2);
      const calls = [invoke("large_1", { pad }), invoke("short_1"), invoke("large_2", { pad }), invoke("short_2")];
      await host.flush();
      expect(host.arrived).toEqual([expect.stringMatching(/^piece \d+ 0 3 /)]);
      await host.ackAll();
      await Promise.all(calls);
      expect(host.arrived.filter((entry) => !entry.startsWith("piece "))).toEqual(["large_1", "short_1", "large_2", "short_2"]);
      // No call came between the pieces of another.
      const first = host.arrived.indexOf("large_1");
      expect(host.arrived.slice(first - 3, first).map((entry) => entry.split(" ")[2])).toEqual(["0", "1", "2"]);
      await expect(invoke("after")).resolves.toEqual({ cmd: "after", padLength: 0 });
      expect(host.arrived.at(-1)).toBe("after");
    } finally {
      delete window.webkit;
    }
  });

  it("stops at a refused piece, rejects with the refusal and goes on with the next call", async () => {
    const refusal = "Invalid call: 20000000 bytes, at most 16777216";
    const host = installPieceHost({ refuseFirstPiece: refusal });
    try {
      const large = invoke("large", { pad: "z".repeat(PIECE_CHARS * 3) });
      const next = invoke("next");
      await expect(large).rejects.toBe(refusal);
      await expect(next).resolves.toEqual({ cmd: "next", padLength: 0 });
      expect(host.arrived).toEqual([expect.stringMatching(/^piece \d+ 0 4 /), "next"]);
    } finally {
      delete window.webkit;
    }
  });
});

describe("replies in pieces", () => {
  const MARK = "2c5-00ff00ff00ff00ff";

  // Stands in for the host: answers "long" with the reply text cut into pieces of `pieceBytes`
  // UTF-8 bytes (never inside a character), the first with the answer and each other when asked,
  // a task later; refuses a piece asked out of turn or of a reply it no longer keeps.
  function installReplyHost(replyText: string, pieceBytes: number) {
    const bytes = new TextEncoder().encode(replyText);
    const pieces: string[] = [];
    for (let start = 0; start < bytes.length; ) {
      let end = Math.min(start + pieceBytes, bytes.length);
      while (end < bytes.length && (bytes[end]! & 0xc0) === 0x80) end--;
      pieces.push(new TextDecoder().decode(bytes.subarray(start, end)));
      start = end;
    }
    const asked: string[] = [];
    let next = 1;
    let kept = true;
    const later = <T>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 0));
    const postMessage = (message: string): Promise<BridgeReply | string> => {
      asked.push(message.startsWith("reply-piece ") ? message : (JSON.parse(message) as { cmd: string }).cmd);
      if (message.startsWith("reply-piece ")) {
        const [, reply, index] = message.split(" ").map(Number);
        if (reply !== 7 || !kept) return later({ ok: false, error: `Invalid reply piece: reply ${reply} is not kept` });
        if (index !== next) {
          kept = false;
          return later({ ok: false, error: `Invalid reply piece: piece ${index} of reply 7 asked, expected ${next}` });
        }
        next++;
        return later(pieces[index]!);
      }
      if (message.includes('"cmd":"long"')) {
        const call = JSON.parse(message) as { known?: string };
        if (call.known === MARK) return later(`same ${MARK}`);
        [next, kept] = [1, true];
        return later(`pieces 7 ${pieces.length} ${MARK}\n${pieces[0]}`);
      }
      return later(JSON.stringify({ ok: true, value: "short" }));
    };
    window.webkit = { messageHandlers: { tessary: { postMessage } } };
    return { asked, pieces, drop: () => (kept = false) };
  }

  // Characters of 1 to 4 UTF-8 bytes, so that piece borders fall next to each kind.
  const records = Array.from({ length: 3000 }, (_, i) => ({ id: `snp-${i}`, title: `caf\u00e9 \u2713 \u{1F600} ${i}`, tags: ["a"] }));
  const replyText = JSON.stringify({ ok: true, value: records });

  it.each([4096, 4097, 4098, 4099])("puts a long reply together from pieces of %i bytes, asked one at a time", async (size) => {
    const host = installReplyHost(replyText, size);
    try {
      await expect(invoke("long")).resolves.toEqual(records);
      expect(host.pieces.length).toBeGreaterThan(10);
      expect(host.asked).toEqual(["long", ...host.pieces.slice(1).map((_, i) => `reply-piece 7 ${i + 1}`)]);
    } finally {
      delete window.webkit;
    }
  });

  it("hands back the text unread, in the host's pieces and with its mark, with replyPieces", async () => {
    const host = installReplyHost(replyText, 65536);
    try {
      const reply = await invoke<ReplyText>("long", {}, { replyPieces: true });
      expect(reply).toEqual({ pieces: host.pieces, mark: MARK, same: false });
      expect(reply.pieces.join("")).toBe(replyText);
      await expect(invoke<ReplyText>("short", {}, { replyPieces: true })).resolves.toEqual({
        pieces: [JSON.stringify({ ok: true, value: "short" })],
        mark: null,
        same: false,
      });
    } finally {
      delete window.webkit;
    }
  });

  it("names the text it holds, and takes `same` for an answer that is still that text", async () => {
    const host = installReplyHost(replyText, 65536);
    try {
      await expect(invoke<ReplyText>("long", {}, { replyPieces: true, known: MARK })).resolves.toEqual({ pieces: [], mark: MARK, same: true });
      expect(host.asked).toEqual(["long"]);
      // Another text held: the reply comes in its pieces.
      const other = await invoke<ReplyText>("long", {}, { replyPieces: true, known: "1-0000000000000000" });
      expect(other.pieces.join("")).toBe(replyText);
      // A call that reads its reply whole never names one.
      await expect(invoke("long", {}, { known: MARK })).resolves.toEqual(records);
    } finally {
      delete window.webkit;
    }
  });

  it("stops asking for pieces once the reply is no longer wanted", async () => {
    const host = installReplyHost(replyText, 4096);
    try {
      let asked = 0;
      const reading = invoke<ReplyText>("long", {}, { replyPieces: true, wanted: () => ++asked < 3 });
      await expect(reading).rejects.toBe(READING_DROPPED);
      expect(host.asked).toEqual(["long", "reply-piece 7 1", "reply-piece 7 2"]);
    } finally {
      delete window.webkit;
    }
  });

  it("lets other calls go out and be answered while a reply is fetched", async () => {
    const host = installReplyHost(replyText, 4096);
    try {
      const long = invoke("long");
      await new Promise((resolve) => setTimeout(resolve, 5));
      await expect(invoke("short")).resolves.toBe("short");
      await expect(long).resolves.toEqual(records);
      const short = host.asked.indexOf("short");
      expect(short).toBeGreaterThan(1);
      expect(short).toBeLessThan(host.asked.length - 1);
    } finally {
      delete window.webkit;
    }
  });

  it("rejects with the host's refusal when a piece is no longer kept", async () => {
    const host = installReplyHost(replyText, 4096);
    try {
      const long = invoke("long");
      host.drop();
      await expect(long).rejects.toBe("Invalid reply piece: reply 7 is not kept");
    } finally {
      delete window.webkit;
    }
  });
});

describe("events", () => {
  it("delivers an event to every listener of that name with a listener id", async () => {
    const host = installFakeHost();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const unlistenFirst = await listen("tray-navigate", first);
    const unlistenSecond = await listen("tray-navigate", second);
    const unlistenOther = await listen("snippets-changed", other);

    host.emitToPage("tray-navigate", { route: "/settings" });

    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    const delivered = first.mock.calls[0]![0];
    expect(delivered.event).toBe("tray-navigate");
    expect(delivered.payload).toEqual({ route: "/settings" });
    expect(second.mock.calls[0]![0].id).not.toBe(delivered.id);
    unlistenFirst();
    unlistenSecond();
    unlistenOther();
  });

  it("stops delivering after unlisten and releases the registration", async () => {
    const host = installFakeHost();
    const before = listenerCount();
    const handler = vi.fn();
    const unlisten = await listen("settings-changed", handler);
    expect(listenerCount("settings-changed")).toBe(1);
    unlisten();
    unlisten();
    host.emitToPage("settings-changed", {});
    expect(handler).not.toHaveBeenCalled();
    expect(listenerCount()).toBe(before);
  });

  it("keeps delivering to the others when one handler throws or unlistens another", async () => {
    const host = installFakeHost();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const later = vi.fn();
    let unlistenLater: () => void = () => {};
    const unlistenThrowing = await listen("edit-snippet", () => {
      unlistenLater();
      throw new Error("boom");
    });
    const reached = vi.fn();
    const unlistenReached = await listen("edit-snippet", reached);
    unlistenLater = await listen("edit-snippet", later);

    host.emitToPage("edit-snippet", { snippetId: "snp-1" });

    expect(reached).toHaveBeenCalledTimes(1);
    expect(later).not.toHaveBeenCalled();
    expect(errors).toHaveBeenCalledWith("Failed to handle event edit-snippet:", expect.any(Error));
    unlistenThrowing();
    unlistenReached();
    errors.mockRestore();
  });

  it("emits to every window through the host", async () => {
    const host = installFakeHost();
    await emit("edit-snippet", { snippetId: "snp-7" });
    await emit("snippets-changed");
    expect(host.posted).toEqual([
      { cmd: "host:emit", args: { event: "edit-snippet", payload: { snippetId: "snp-7" } } },
      { cmd: "host:emit", args: { event: "snippets-changed", payload: null } },
    ]);
  });
});
