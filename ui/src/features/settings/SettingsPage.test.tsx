import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useToastStore } from "../../app/toastStore";
import { ToastStack } from "../../app/ToastStack";
import { DEFAULT_SETTINGS, INITIAL_SETTINGS } from "./defaults";
import { useSettingsStore } from "./settingsStore";
import { SettingsPage } from "./SettingsPage";
import type { Settings } from "../../lib/api";

const stored: Settings = { ...DEFAULT_SETTINGS, language: "en", aiLanguage: "en", onboardingComplete: true };

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function renderPage(category?: string) {
  const path = category ? `/settings?category=${category}` : "/settings";
  render(
    <MemoryRouter initialEntries={[path]}>
      <SettingsPage />
      <ToastStack />
    </MemoryRouter>,
  );
  await flush();
}

describe("settings store", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost(null);
    useSettingsStore.setState({ settings: { ...stored }, loaded: true, error: null, isLoading: false });
  });
  afterEach(() => {
    host.uninstall();
    vi.restoreAllMocks();
  });

  it("starts from the English record", () => {
    expect(INITIAL_SETTINGS).toMatchObject({ language: "en", aiLanguage: "en", hotkeyOpenPalette: "CommandOrControl+Shift+P" });
  });

  it("rejects a failed write with the core's text and keeps the stored record", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("update_settings", "Database error: database is locked");
    await expect(useSettingsStore.getState().updateSettings({ theme: "light" })).rejects.toBe("Database error: database is locked");
    expect(useSettingsStore.getState()).toMatchObject({
      error: "Database error: database is locked",
      isLoading: false,
      settings: { theme: "dark" },
    });
    expect(host.commands()).not.toContain("host:emit");
  });

  it("keeps a load's failure text and falls back to the sample record", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("get_settings", "Database error: no such table: settings");
    const settings = await useSettingsStore.getState().loadSettings();
    expect(settings.onboardingComplete).toBe(true);
    expect(useSettingsStore.getState().error).toBe("Database error: no such table: settings");
  });
});

describe("SettingsPage", () => {
  let host: FakeHost;
  beforeEach(async () => {
    await i18n.changeLanguage("en");
    host = installFakeHost(null);
    host.answer("get_settings", stored);
    host.respond("update_settings", (args) => ({ ok: true, value: { ...stored, ...(args["input"] as object) } }));
    host.answer("check_claude_bridge_status", { installed: false });
    host.answer("byok_key_status", { anthropic: false, openai: false });
    useSettingsStore.setState({ settings: { ...stored }, loaded: true, error: null, loadError: null });
    useToastStore.getState().clearAllToasts();
  });
  afterEach(() => {
    host.uninstall();
    vi.restoreAllMocks();
  });

  it("opens the hidden account category from the query and lists ten categories", async () => {
    await renderPage("account");
    expect(screen.getByTestId("account-panel")).toBeTruthy();
    const nav = screen.getByRole("navigation", { name: "Categories" });
    expect(within(nav).getAllByRole("button").length).toBe(11); // ten categories and "Go back"
    expect(within(nav).queryByText("Account")).toBeNull();
  });

  it("stores Start Minimized as a boolean and shows the chosen label", async () => {
    await renderPage();
    fireEvent.click(screen.getByTestId("setting-startMinimized"));
    fireEvent.click(screen.getByRole("option", { name: "Start Minimized" }));
    await flush();
    expect(host.posted.find((m) => m.cmd === "update_settings")?.args).toEqual({ input: { startMinimized: true } });
    expect(screen.getByTestId("setting-startMinimized").textContent).toBe("Start Minimized");
  });

  it("shows a failed write as a toast with the core's text, the select keeping the stored value", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("update_settings", "Database error: database is locked");
    await renderPage("appearance");
    fireEvent.click(screen.getByTestId("setting-theme"));
    fireEvent.click(screen.getByRole("option", { name: "Light" }));
    await flush();
    expect(screen.getByText("Database error: database is locked")).toBeTruthy();
    expect(screen.getByTestId("setting-theme").dataset["value"]).toBe("dark");
  });

  it("chooses the update channel with the page's own select, each channel with its description", async () => {
    await renderPage("updates");
    expect(screen.getByTestId("updates-section").querySelector("select")).toBeNull();
    const channel = screen.getByTestId("update-channel");
    expect(channel.closest(".settings-select")).not.toBeNull();
    expect(channel.getAttribute("aria-label")).toBe("Update Channel");
    expect(channel.textContent).toBe("Stable");
    fireEvent.click(channel);
    const options = screen.getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual([
      "StableRecommended for most users",
      "Beta (Early Access)Early access to new features",
    ]);
    fireEvent.click(screen.getByRole("option", { name: /Beta/ }));
    await flush();
    expect(host.posted.find((m) => m.cmd === "update_settings")?.args).toEqual({ input: { updateChannel: "beta" } });
    expect(screen.getByTestId("update-channel").textContent).toBe("Beta (Early Access)");
  });

  it("shows damaged settings with the core's text until Reset settings repairs them", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const damage = "Integer 4294967296 out of range at index 5";
    host.fail("get_settings", damage);
    host.fail("reset_settings", "database is locked");
    await renderPage("appearance");
    expect(screen.getByTestId("settings-damaged-error").textContent).toBe(damage);
    expect(screen.getByText("Your settings could not be read")).toBeTruthy();
    // Meanwhile the page shows the defaults.
    expect(screen.getByTestId("setting-theme").dataset["value"]).toBe("dark");

    // A reset that fails keeps the error and says why.
    fireEvent.click(screen.getByRole("button", { name: "Reset settings" }));
    await flush();
    expect(screen.getByText("database is locked")).toBeTruthy();
    expect(screen.getByTestId("settings-damaged")).toBeTruthy();

    host.answer("reset_settings", { ...DEFAULT_SETTINGS, hotkeyOpenLibrary: "CommandOrControl+Shift+O", language: "en" });
    fireEvent.click(screen.getByRole("button", { name: "Reset settings" }));
    await flush();
    expect(screen.queryByTestId("settings-damaged")).toBeNull();
    expect(screen.getByText("Settings reset to their defaults")).toBeTruthy();
    expect(host.commands().filter((cmd) => cmd === "reset_settings").length).toBe(2);
    const announced = host.posted.find((m) => m.cmd === "host:emit");
    expect(announced?.args["event"]).toBe("settings-changed");
  });

  it("records Ctrl+Shift+K as the palette hotkey; Shift alone records nothing", async () => {
    await renderPage("hotkeys");
    const recorder = screen.getByTestId("setting-hotkeyOpenPalette");
    fireEvent.click(recorder);
    expect(recorder.textContent).toBe("Press keys...");
    fireEvent.keyDown(recorder, { key: "Shift", code: "ShiftLeft", shiftKey: true });
    fireEvent.keyDown(recorder, { key: "k", code: "KeyK" });
    expect(host.commands()).not.toContain("update_settings");
    fireEvent.keyDown(recorder, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await flush();
    expect(host.posted.find((m) => m.cmd === "update_settings")?.args).toEqual({
      input: { hotkeyOpenPalette: "CommandOrControl+Shift+K" },
    });
    expect(recorder.textContent).toBe("Ctrl+Shift+K");
  });

  it("keeps the key field until a save succeeded; a blank key cannot be saved; a provider change clears it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderPage("ai");
    const input = screen.getByTestId("api-key-input") as HTMLInputElement;
    const save = screen.getByTestId("api-key-save") as HTMLButtonElement;

    fireEvent.change(input, { target: { value: "   " } });
    expect(save.disabled).toBe(true);

    host.fail("byok_set_key", "Failed to store the key: the keyring is locked");
    fireEvent.change(input, { target: { value: "sk-secret-1" } });
    fireEvent.click(save);
    await flush();
    expect(screen.getByTestId("api-key-message").textContent).toBe(
      "Failed to save API key: Failed to store the key: the keyring is locked",
    );
    expect(input.value).toBe("sk-secret-1");

    host.answer("byok_set_key", null);
    host.answer("byok_key_status", { anthropic: true, openai: false });
    fireEvent.click(save);
    await flush();
    expect(screen.getByTestId("api-key-message").textContent).toBe("API key saved");
    expect(input.value).toBe("");
    expect(host.posted.find((m) => m.cmd === "byok_set_key")?.args).toEqual({ provider: "anthropic", key: "sk-secret-1" });
    expect(within(screen.getByTestId("api-key-status")).getByText("Configured")).toBeTruthy();
    // The key reaches no setting.
    expect(JSON.stringify(host.posted.filter((m) => m.cmd === "update_settings"))).not.toContain("sk-secret");

    fireEvent.change(input, { target: { value: "sk-half" } });
    fireEvent.click(screen.getByTestId("api-key-provider"));
    fireEvent.click(screen.getByRole("option", { name: "OpenAI" }));
    await flush();
    expect(input.value).toBe("");
    expect(host.posted.filter((m) => m.cmd === "update_settings").at(-1)?.args).toEqual({ input: { aiProvider: "openai" } });
  });

  it("shows the four permission chips, checking without asking when the category is chosen", async () => {
    host.answer("test_shortcut_permission", true);
    host.answer("test_accessibility_permission", true);
    host.answer("test_full_disk_access", true);
    host.answer("host:notification.permission", "granted");
    await renderPage("security");
    await flush();
    const chips = screen.getByTestId("permission-chips");
    expect([...chips.querySelectorAll("[data-granted=true]")].map((chip) => chip.textContent)).toEqual([
      "Global Hotkey",
      "Accessibility",
      "Notifications",
      "Full Disk Access",
    ]);
    expect(host.commands()).not.toContain("request_accessibility_permission");
    expect(host.commands()).not.toContain("host:notification.request");
  });
});
