import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS } from "../features/settings/defaults";
import { useSettingsStore } from "../features/settings/settingsStore";
import { installFakeHost } from "../test/fakeHost";
import { askForFirstSettings, takeFirstSettings } from "./firstSettings";
import { runStartup } from "./startup";

describe("the main window's first settings", () => {
  afterEach(() => {
    takeFirstSettings();
    delete window.webkit;
    vi.restoreAllMocks();
  });

  it.each([
    ["/", true],
    ["/index.html", true],
    ["/library", true],
    ["/palette", false],
    ["/palette.html", false],
    ["/toast", false],
    ["/diff", false],
    ["/file-viewer", false],
  ])("on %s asks the core: %s", (path, asks) => {
    const host = installFakeHost();
    askForFirstSettings(path);
    expect(host.commands()).toEqual(asks ? ["get_settings"] : []);
    expect(takeFirstSettings() !== null).toBe(asks);
  });

  it("outside the desktop host asks nothing", () => {
    askForFirstSettings("/");
    expect(takeFirstSettings()).toBeNull();
  });

  it("is asked for once and handed over once", () => {
    const host = installFakeHost();
    askForFirstSettings("/");
    askForFirstSettings("/");
    expect(host.commands()).toEqual(["get_settings"]);
    expect(takeFirstSettings()).not.toBeNull();
    expect(takeFirstSettings()).toBeNull();
  });

  it("the start-up uses the early answer instead of asking again, and its failure shows", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = installFakeHost();
    host.answer("get_settings", { ...DEFAULT_SETTINGS, onboardingComplete: true, language: "en", telemetryEnabled: false });
    askForFirstSettings("/");
    host.fail("get_settings", "second ask");
    const { settings } = await runStartup();
    expect(settings.onboardingComplete).toBe(true);
    expect(host.commands().filter((command) => command === "get_settings")).toHaveLength(1);

    host.fail("get_settings", "Database is locked");
    askForFirstSettings("/");
    await runStartup().catch(() => {});
    expect(useSettingsStore.getState().error).toBe("Database is locked");
  });
});
