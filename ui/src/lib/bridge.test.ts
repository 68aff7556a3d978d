import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { emit, invoke, isDesktopShell, listen, listenerCount } from "./bridge";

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
      expect(posted).toEqual(['{"cmd":"get_snippets","args":{"folderId":"f-1"},"replyAs":"text"}']);
    } finally {
      delete window.webkit;
    }
  });

  it("rejects outside the desktop shell instead of throwing synchronously", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("get_settings")).rejects.toBe("Failed to call get_settings: the desktop host is not available");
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
