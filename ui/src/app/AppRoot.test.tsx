import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../lib/i18n";
import { listenerCount } from "../lib/bridge";
import { WINDOW_SUBSCRIPTIONS } from "../features/scheduler/schedulerEvents";
import { DEFAULT_SETTINGS } from "../features/settings/defaults";
import { useSettingsStore } from "../features/settings/settingsStore";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { installFakeColorScheme } from "../test/matchMedia";
import { AppRoot } from "./AppRoot";
import { beginStartup, takeStartup } from "./startup";
import { toast, useToastStore } from "./toastStore";

/** Resolves once the page shows `language` (it switches when that language's texts have loaded),
 *  without moving the fake clock. */
function languageSwitched(language: string): Promise<void> {
  return new Promise((resolve) => {
    if (i18n.language === language) return resolve();
    const switched = (now: string) => {
      if (now !== language) return;
      i18n.off("languageChanged", switched);
      resolve();
    };
    i18n.on("languageChanged", switched);
  });
}

function Location() {
  const location = useLocation();
  return <output data-testid="location">{location.pathname}</output>;
}

function renderRoot(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoot />
      <Location />
    </MemoryRouter>,
  );
}

/** Lets the start-up's awaited steps run. */
async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const storedSettings = { ...DEFAULT_SETTINGS, onboardingComplete: true, language: "en", updateChannel: "beta" };

// What the workspace's side panels load when they mount with it (explorer, git status, bookmarks,
// the library for the Commands panel): theirs, not the window's start-up.
const SIDE_PANEL_LOADS = new Set(["read_directory", "host:fs.watch", "get_git_status", "get_git_log", "get_file_bookmarks", "get_snippets", "get_folders", "get_tags"]);
// The side panels (channel included) load from their mount on; their requests interleave with the start-up.
const isSidePanelLoad = (command: string) => SIDE_PANEL_LOADS.has(command) || command.startsWith("get_channel_");

describe("AppRoot", () => {
  let host: FakeHost;
  // The pages load their code on first use; here it is loaded beforehand, so that the fake clock
  // alone decides when each screen shows.
  beforeAll(async () => {
    await Promise.all([
      import("../features/terminal/TerminalWorkspace"),
      import("../features/library/LibraryPage"),
      import("../features/settings/SettingsPage"),
      import("../features/scheduler/SchedulesPage"),
      import("../features/companion/BuddyPreviewPage"),
      import("../features/palette/PalettePage"),
      import("../features/toast/ToastPage"),
      import("../features/diff/DiffPage"),
      import("../features/files/FileViewerPage"),
      // The languages the tests switch to: their texts are then in before a test's clock runs.
      i18n.loadLanguages(["ja", "fr"]),
    ]);
  }, 60_000);
  beforeEach(() => {
    vi.useFakeTimers();
    installFakeColorScheme(true);
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS }, loaded: false });
    useToastStore.getState().clearAllToasts();
    host = installFakeHost(true);
    host.answer("get_settings", storedSettings);
    host.answer("get_terminal_sessions", []);
    host.answer("create_terminal_session", { id: "s1", name: "", shell: "/bin/zsh", workingDirectory: "/", status: "running", createdAt: "", shellPid: 1 });
    vi.spyOn(console, "info").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("runs the main window's start-up: settings, language, shortcuts, then the update check five seconds later", async () => {
    host.answer("get_settings", { ...storedSettings, language: "ja" });
    renderRoot("/");
    expect(screen.getByTestId("loading-screen")).toBeTruthy();
    await settle();

    expect(screen.getByTestId("workspace-slot")).toBeTruthy();
    await act(() => languageSwitched("ja"));
    expect(i18n.language).toBe("ja");
    expect(host.commands().filter((command) => command !== "host:services.config" && !isSidePanelLoad(command))).toEqual([
      "get_settings",
      "unregister_all_shortcuts",
      "register_shortcut",
      "register_library_shortcut",
      // the sessions panel, mounted (hidden) with the workspace: its list and the session names
      "scan_agent_sessions",
      "get_session_names",
      // the terminal workspace's first session, after closing what an earlier load left
      "get_terminal_sessions",
      "create_terminal_session",
      // the spec panel follows the new active session
      "get_spec_by_session",
    ]);

    await settle(4999);
    expect(host.commands()).not.toContain("check_update_with_channel");
    await settle(1);
    expect(host.posted.filter((message) => !isSidePanelLoad(message.cmd)).at(-1)).toEqual({
      cmd: "check_update_with_channel",
      args: { channel: "beta" },
    });
  });

  it.each(["/toast?message=Copied&type=success", "/palette", "/diff?repo=/r&file=a.txt", "/file-viewer?file=/a.md"])(
    "the window page %s shows at once and never runs the main window's start-up",
    async (path) => {
      renderRoot(path);
      expect(screen.queryByTestId("loading-screen")).toBeNull();
      await settle(6000);
      // The palette page loads its own list and settings; no window runs the main start-up.
      for (const command of ["register_shortcut", "register_library_shortcut", "check_update_with_channel"]) {
        expect(host.commands()).not.toContain(command);
      }
    },
  );

  it("with onboarding incomplete registers no shortcut and brings the window forward", async () => {
    host.answer("get_settings", { ...storedSettings, onboardingComplete: false });
    renderRoot("/");
    await settle();
    expect(screen.getByTestId("onboarding")).toBeTruthy();
    const commands = host.commands().filter((command) => command !== "host:services.config");
    expect(commands.slice(0, 3)).toEqual(["get_settings", "host:window.show", "host:window.focus"]);
    expect(host.commands()).not.toContain("register_shortcut");
  });

  it("takes over a start-up begun before its first render: no loading screen, nothing asked twice", async () => {
    host.answer("get_settings", { ...storedSettings, onboardingComplete: false });
    await act(() => beginStartup());
    renderRoot("/");
    expect(screen.queryByTestId("loading-screen")).toBeNull();
    expect(screen.getByTestId("onboarding")).toBeTruthy();
    await settle();
    // The start-up ran once: then the first-run screen loads the settings again for itself.
    expect(host.commands().filter((command) => ["get_settings", "host:window.show"].includes(command))).toEqual([
      "get_settings",
      "host:window.show",
      "get_settings",
    ]);
    expect(takeStartup()).toBeNull();
  });

  it("shows the loading screen while a begun start-up still waits for the settings, then its result", async () => {
    let answer: (value: unknown) => void = () => {};
    host.respond("get_settings", () => new Promise((resolve) => (answer = (value) => resolve({ ok: true, value }))));
    void beginStartup();
    renderRoot("/");
    expect(screen.getByTestId("loading-screen")).toBeTruthy();
    answer({ ...storedSettings, onboardingComplete: false });
    await settle();
    expect(screen.getByTestId("onboarding")).toBeTruthy();
    expect(host.commands().filter((command) => ["get_settings", "host:window.show"].includes(command))).toEqual([
      "get_settings",
      "host:window.show",
      "get_settings",
    ]);
  });

  it("finishing the onboarding shows the routes and registers the stored hotkeys", async () => {
    host.answer("get_settings", { ...storedSettings, onboardingComplete: false, hotkeyOpenPalette: "Alt+Space" });
    renderRoot("/");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    for (let i = 0; i < 4; i++) await settle(500);
    host.answer("get_settings", { ...storedSettings, hotkeyOpenPalette: "Alt+Space" });
    fireEvent.click(screen.getByRole("button", { name: "Start Using Tessary" }));
    await settle();
    expect(screen.getByTestId("workspace-slot")).toBeTruthy();
    const afterOnboarding = host.commands().slice(host.commands().lastIndexOf("update_settings")).filter((command) => !isSidePanelLoad(command));
    expect(afterOnboarding).toEqual([
      "update_settings",
      "get_settings",
      "unregister_all_shortcuts",
      "register_shortcut",
      "register_library_shortcut",
      "scan_agent_sessions",
      "get_session_names",
      "get_spec_by_session",
    ]);
    expect(host.posted.filter((message) => message.cmd === "register_shortcut").at(-1)?.args).toEqual({ shortcut: "Alt+Space" });
  });

  it("falls back to the sample settings when loading fails and still starts", async () => {
    host.fail("get_settings", "Database not initialized. Call init_database first.");
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderRoot("/");
    await settle();
    expect(screen.getByTestId("workspace-slot")).toBeTruthy();
    expect(host.posted.find((m) => m.cmd === "register_library_shortcut")?.args).toEqual({
      shortcut: "CommandOrControl+Shift+O",
    });
  });

  it("outside the desktop shell shows the routes without calling anything", async () => {
    host.uninstall();
    renderRoot("/library");
    await settle(6000);
    expect(screen.getByTestId("view-library")).toBeTruthy();
  });

  it("treats the main window's page address /index.html as the route /", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    renderRoot("/index.html");
    await settle();
    expect(screen.getByTestId("workspace-slot").style.display).toBe("contents");
    expect(warn.mock.calls.flat().join(" ")).not.toContain("No routes matched");
    act(() => host.emitToPage("tray-navigate", { route: "/library" }));
    expect(screen.getByTestId("view-library")).toBeTruthy();
    expect(screen.getByTestId("workspace-slot").style.display).toBe("none");
  });

  it("sends /terminal to / with the terminal workspace visible", async () => {
    renderRoot("/terminal");
    await settle();
    expect(screen.getByTestId("location").textContent).toBe("/");
    expect(screen.getByTestId("workspace-slot").style.display).toBe("contents");
  });

  it("shows the companion preview with the terminal workspace also displayed", async () => {
    renderRoot("/buddy-preview");
    await settle();
    expect(screen.getByTestId("view-buddy-preview")).toBeTruthy();
    expect(screen.getByTestId("workspace-slot").style.display).toBe("contents");
  });

  it("follows tray-navigate, keeping the same workspace mounted, and ignores routes that are not paths", async () => {
    renderRoot("/");
    await settle();
    const workspace = screen.getByTestId("workspace-slot");

    act(() => host.emitToPage("tray-navigate", { route: "/settings" }));
    await settle(); // the settings page's code arrives
    expect(screen.getByTestId("location").textContent).toBe("/settings");
    expect(screen.getByTestId("view-settings")).toBeTruthy();
    expect(workspace.style.display).toBe("none");

    for (const payload of [{ route: "schedules" }, { route: 5 }, "/schedules", null, { route: "//example.com/x" }, { route: "/\\example.com" }]) {
      act(() => host.emitToPage("tray-navigate", payload));
    }
    expect(screen.getByTestId("location").textContent).toBe("/settings");

    act(() => host.emitToPage("tray-navigate", { route: "/" }));
    expect(screen.getByTestId("workspace-slot")).toBe(workspace);
    expect(workspace.style.display).toBe("contents");
  });

  it("shows the palette when a shortcut-triggered event arrives", async () => {
    renderRoot("/");
    await settle();
    host.posted.length = 0;
    act(() => host.emitToPage("shortcut-triggered", "CommandOrControl+Shift+P"));
    await settle();
    expect(host.commands()).toEqual(["show_palette_window"]);
  });

  it("releases its event subscriptions when it unmounts", async () => {
    const before = listenerCount();
    const view = renderRoot("/");
    await settle();
    // shortcut-triggered, auth-callback, tray-navigate, the window's scheduler subscriptions, the
    // files dropped on the window, the output and exit events of the first terminal session, and
    // the Commands panel's "snippets-changed"
    expect(listenerCount()).toBe(before + 7 + WINDOW_SUBSCRIPTIONS.length);
    view.unmount();
    expect(listenerCount()).toBe(before);
  });

  it("switches language and theme when the settings change, and tells the other windows", async () => {
    renderRoot("/");
    await settle();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    act(() => {
      toast.info("Saved", undefined, 0);
    });
    expect(screen.getByTestId("toast-close").getAttribute("aria-label")).toBe("Close");

    host.respond("update_settings", (args) => ({
      ok: true,
      value: { ...storedSettings, ...(args["input"] as object) },
    }));
    await act(async () => {
      await useSettingsStore.getState().updateSettings({ language: "fr", theme: "light" });
    });

    await act(() => languageSwitched("fr"));
    expect(screen.getByTestId("toast-close").getAttribute("aria-label")).toBe("Fermer");
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    const emitted = host.posted.find((m) => m.cmd === "host:emit");
    expect(emitted?.args["event"]).toBe("settings-changed");
    expect((emitted?.args["payload"] as { settings: { language: string } }).settings.language).toBe("fr");
  });

  it("registers the hotkeys again when the stored palette hotkey changes", async () => {
    renderRoot("/");
    await settle();
    host.posted.length = 0;
    act(() => {
      useSettingsStore.setState({ settings: { ...storedSettings, hotkeyOpenPalette: "CommandOrControl+Alt+P" } });
    });
    await settle();
    expect(host.posted.map((m) => `${m.cmd}${m.args["shortcut"] ? ` ${String(m.args["shortcut"])}` : ""}`)).toEqual([
      "unregister_all_shortcuts",
      "register_shortcut CommandOrControl+Alt+P",
      "register_library_shortcut CommandOrControl+Shift+L",
    ]);
  });
});
