import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { paletteHotkeyCandidates, registerGlobalShortcuts } from "./globalShortcuts";

describe("palette hotkey candidates", () => {
  it.each([
    ["CommandOrControl+Alt+Space", ["CommandOrControl+Alt+Space", "CommandOrControl+Shift+K", "CommandOrControl+Shift+L", "CommandOrControl+Shift+;"]],
    ["K", ["CommandOrControl+Shift+P", "CommandOrControl+Shift+K", "CommandOrControl+Shift+L", "CommandOrControl+Shift+;"]],
    ["", ["CommandOrControl+Shift+P", "CommandOrControl+Shift+K", "CommandOrControl+Shift+L", "CommandOrControl+Shift+;"]],
    ["CommandOrControl+Shift+L", ["CommandOrControl+Shift+L", "CommandOrControl+Shift+K", "CommandOrControl+Shift+;"]],
    ["meta+F1", ["meta+F1", "CommandOrControl+Shift+K", "CommandOrControl+Shift+L", "CommandOrControl+Shift+;"]],
  ])("stored %j tries %j", (stored, expected) => {
    expect(paletteHotkeyCandidates(stored)).toEqual(expected);
  });
});

describe("registerGlobalShortcuts", () => {
  let host: FakeHost;
  const logs = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  beforeEach(() => {
    host = installFakeHost(true);
    vi.spyOn(console, "info").mockImplementation(logs.info);
    vi.spyOn(console, "warn").mockImplementation(logs.warn);
    vi.spyOn(console, "error").mockImplementation(logs.error);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    for (const log of Object.values(logs)) log.mockReset();
  });

  const registrations = () =>
    host.posted.map(({ cmd, args }) => (args["shortcut"] ? `${cmd} ${String(args["shortcut"])}` : cmd));

  it("clears old registrations, then registers the stored palette and library hotkeys", async () => {
    const won = await registerGlobalShortcuts({
      hotkeyOpenPalette: "CommandOrControl+Shift+Space",
      hotkeyOpenLibrary: "Alt+L",
    });
    expect(won).toBe("CommandOrControl+Shift+Space");
    expect(registrations()).toEqual([
      "unregister_all_shortcuts",
      "register_shortcut CommandOrControl+Shift+Space",
      "register_library_shortcut Alt+L",
    ]);
    expect(logs.info).toHaveBeenCalledWith("Palette shortcut registered:", "CommandOrControl+Shift+Space");
  });

  it("falls through the fallbacks when hotkeys are taken, leaving the setting alone", async () => {
    host.respond("register_shortcut", (args) =>
      args["shortcut"] === "CommandOrControl+Shift+L"
        ? { ok: true, value: true }
        : { ok: false, error: `Failed to register shortcut: ${String(args["shortcut"])} is taken` },
    );
    const won = await registerGlobalShortcuts({ hotkeyOpenPalette: "x", hotkeyOpenLibrary: "" });
    expect(won).toBe("CommandOrControl+Shift+L");
    expect(registrations()).toEqual([
      "unregister_all_shortcuts",
      "register_shortcut CommandOrControl+Shift+P",
      "register_shortcut CommandOrControl+Shift+K",
      "register_shortcut CommandOrControl+Shift+L",
      "register_library_shortcut CommandOrControl+Shift+O",
    ]);
    expect(logs.warn).toHaveBeenCalledWith(
      "Failed to register palette shortcut CommandOrControl+Shift+P",
      "Failed to register shortcut: CommandOrControl+Shift+P is taken",
    );
  });

  it("says so when every palette hotkey fails, and still registers the library hotkey", async () => {
    host.fail("register_shortcut", "Failed to register shortcut: grab refused");
    host.fail("register_library_shortcut", "Invalid shortcut format: empty key");
    const won = await registerGlobalShortcuts({
      hotkeyOpenPalette: "CommandOrControl+Shift+;",
      hotkeyOpenLibrary: "Shift+O",
    });
    expect(won).toBeNull();
    expect(registrations().filter((r) => r.startsWith("register_shortcut"))).toHaveLength(3);
    expect(logs.error).toHaveBeenCalledWith("All palette shortcut registrations failed.");
    expect(logs.warn).toHaveBeenCalledWith("Failed to register library shortcut Shift+O", "Invalid shortcut format: empty key");
  });

  it("logs and stops when clearing the old registrations fails", async () => {
    host.fail("unregister_all_shortcuts", "Failed to unregister all shortcuts: no display");
    await expect(registerGlobalShortcuts({ hotkeyOpenPalette: "", hotkeyOpenLibrary: "" })).resolves.toBeNull();
    expect(registrations()).toEqual(["unregister_all_shortcuts"]);
    expect(logs.error).toHaveBeenCalledWith("Failed to initialize shortcuts:", "Failed to unregister all shortcuts: no display");
  });
});
