import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useSettingsStore } from "../settings/settingsStore";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { AUTO_ADVANCE_MS, OnboardingScreen } from "./OnboardingScreen";

const stored = { ...DEFAULT_SETTINGS, language: "en", onboardingComplete: false, hotkeyOpenPalette: "" };

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Lets `count` automatic step changes happen, one pause at a time. */
async function passSteps(count: number) {
  for (let i = 0; i < count; i++) await advance(AUTO_ADVANCE_MS);
}

const heading = () => screen.getByRole("heading", { level: 1 }).textContent;
const step = () => screen.getByTestId("onboarding").dataset.step;
const registrations = (host: FakeHost) =>
  host.posted.filter((m) => m.cmd === "register_shortcut").map((m) => m.args.shortcut);

describe("OnboardingScreen", () => {
  let host: FakeHost;
  let onComplete: ReturnType<typeof vi.fn>;

  beforeEach(async () => {
    vi.useFakeTimers();
    await i18n.changeLanguage("en");
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS }, loaded: false });
    host = installFakeHost(true);
    host.answer("get_settings", stored);
    onComplete = vi.fn();
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function openAt(settings = stored) {
    host.answer("get_settings", settings);
    render(<OnboardingScreen onComplete={onComplete} />);
    await advance();
    expect(step()).toBe("welcome");
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance();
  }

  it("passes every granted step on by itself after half a second and stores completion", async () => {
    await openAt();
    expect(heading()).toBe("Permissions Granted!");
    await advance(AUTO_ADVANCE_MS - 1);
    expect(step()).toBe("permission");
    await advance(1);
    expect(step()).toBe("shortcut");
    expect(heading()).toBe("Hotkey Registered!");
    expect(screen.getByTestId("onboarding-hotkey").textContent).toBe("Ctrl + Shift + P");
    await advance(AUTO_ADVANCE_MS);
    expect(step()).toBe("full-disk-access");
    expect(screen.queryByText("Skip for now")).toBeNull();
    await advance(AUTO_ADVANCE_MS);
    expect(step()).toBe("complete");

    fireEvent.click(screen.getByRole("button", { name: "Start Using Tessary" }));
    await advance();
    expect(host.posted.find((m) => m.cmd === "update_settings")?.args).toEqual({
      input: { onboardingComplete: true },
    });
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(registrations(host)).toEqual(["CommandOrControl+Shift+P"]);
  });

  it("progress bar marks the steps up to the current one", async () => {
    await openAt();
    const done = () => screen.getAllByRole("listitem").slice(0, 5).map((li) => li.dataset.done);
    expect(done()).toEqual(["true", "true", "false", "false", "false"]);
  });

  it("stays on the permission step while a check fails and lets the user check again", async () => {
    host.answer("test_accessibility_permission", false);
    await openAt();
    await passSteps(5);
    expect(step()).toBe("permission");
    expect(heading()).toBe("Accessibility Permission");
    expect(screen.getByText("Paste to App").closest("li")?.className).toContain("pending");
    expect(screen.getByText("Global Hotkey").closest("li")?.className).toContain("granted");

    host.fail("open_accessibility_settings", "no settings program was found");
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    await advance();
    expect(screen.getByRole("alert").textContent).toBe("Failed to open settings");

    host.answer("test_accessibility_permission", true);
    fireEvent.click(screen.getByRole("button", { name: "Check Again" }));
    await advance(AUTO_ADVANCE_MS);
    expect(step()).toBe("shortcut");
  });

  it.each([
    ["F5 (no modifier) is skipped for the default", "F5", [], "CommandOrControl+Shift+P", "Ctrl + Shift + P"],
    [
      "a taken default falls back to the next hotkey",
      "",
      ["CommandOrControl+Shift+P"],
      "CommandOrControl+Shift+K",
      "Ctrl + Shift + K",
    ],
    ["a stored hotkey is tried first", "Alt+Space", [], "Alt+Space", "Alt + Space"],
  ])("%s", async (_name, storedHotkey, taken, expected, shown) => {
    host.respond("register_shortcut", (args) =>
      (taken as string[]).includes(args.shortcut as string)
        ? { ok: false, error: "Failed to register shortcut: the key is grabbed by another program" }
        : { ok: true, value: true },
    );
    await openAt({ ...stored, hotkeyOpenPalette: storedHotkey });
    await advance(AUTO_ADVANCE_MS);
    expect(registrations(host).at(-1)).toBe(expected);
    expect(registrations(host)).not.toContain("F5");
    expect(screen.getByTestId("onboarding-hotkey").textContent).toBe(shown);
    expect(host.posted.filter((m) => m.cmd === "update_settings")).toEqual([]);
  });

  it("when every hotkey fails shows the error and Try Again, which registers once one is free", async () => {
    host.fail("register_shortcut", "Failed to register shortcut: grabbed");
    await openAt();
    await advance(AUTO_ADVANCE_MS);
    expect(registrations(host)).toEqual([
      "CommandOrControl+Shift+P",
      "CommandOrControl+Shift+K",
      "CommandOrControl+Shift+L",
      "CommandOrControl+Shift+;",
    ]);
    expect(heading()).toBe("Registering Hotkey...");
    expect(screen.getByRole("alert").textContent).toContain("Unable to register any hotkey.");
    await passSteps(5);
    expect(step()).toBe("shortcut");

    host.answer("register_shortcut", true);
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await advance();
    expect(heading()).toBe("Hotkey Registered!");
    await advance(AUTO_ADVANCE_MS);
    expect(step()).toBe("full-disk-access");
  });

  it("without file access offers Skip for now, which reaches the last step", async () => {
    host.answer("test_full_disk_access", false);
    await openAt();
    await passSteps(2);
    expect(step()).toBe("full-disk-access");
    await passSteps(5);
    expect(step()).toBe("full-disk-access");
    fireEvent.click(screen.getByRole("button", { name: "Skip for now" }));
    await advance();
    expect(step()).toBe("complete");
  });

  it("a failed write of the completion still leaves the onboarding", async () => {
    host.fail("update_settings", "disk I/O error");
    await openAt();
    await passSteps(3);
    fireEvent.click(screen.getByRole("button", { name: "Start Using Tessary" }));
    await advance();
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith("Failed to save onboarding status:", expect.anything());
  });

  it("a screen that goes away before its pause ends starts no registration", async () => {
    const { unmount } = render(<OnboardingScreen onComplete={onComplete} />);
    await advance();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(AUTO_ADVANCE_MS - 100);
    unmount();
    await advance(10 * AUTO_ADVANCE_MS);
    expect(registrations(host)).toEqual([]);
  });

  it("renders nothing outside the desktop shell", () => {
    host.uninstall();
    const { container } = render(<OnboardingScreen onComplete={onComplete} />);
    expect(container.innerHTML).toBe("");
  });
});
