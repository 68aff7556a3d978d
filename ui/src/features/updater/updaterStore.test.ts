import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useSettingsStore } from "../settings/settingsStore";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { selectShowsUpdateBadge, useUpdaterStore } from "./updaterStore";

const offer = { rid: 7, currentVersion: "1.16.0", version: "1.17.0", date: null, body: null, rawJson: {} };

describe("useUpdaterStore", () => {
  let host: FakeHost;
  beforeEach(() => {
    useUpdaterStore.setState({ status: "idle", version: null, error: null, badgeSeen: false });
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, updateChannel: "beta" }, loaded: true });
    host = installFakeHost(null);
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("checks the stored channel and offers the update with a fresh badge, also after the badge was seen", async () => {
    host.answer("check_update_with_channel", offer);
    await useUpdaterStore.getState().checkForUpdates();
    expect(host.posted.at(-1)).toEqual({ cmd: "check_update_with_channel", args: { channel: "beta" } });
    expect(useUpdaterStore.getState()).toMatchObject({ status: "available", version: "1.17.0" });
    expect(selectShowsUpdateBadge(useUpdaterStore.getState())).toBe(true);
    useUpdaterStore.getState().markBadgeSeen();
    expect(selectShowsUpdateBadge(useUpdaterStore.getState())).toBe(false);
    await useUpdaterStore.getState().checkForUpdates();
    expect(selectShowsUpdateBadge(useUpdaterStore.getState())).toBe(true);
  });

  it.each([
    ["no update", (h: FakeHost) => h.answer("check_update_with_channel", null), { status: "up-to-date", version: null, error: null }],
    ["a failed check", (h: FakeHost) => h.fail("check_update_with_channel", "Failed to fetch the update manifest: timeout"),
      { status: "error", error: "Failed to fetch the update manifest: timeout" }],
  ])("records %s", async (_name, script, expected) => {
    script(host);
    await useUpdaterStore.getState().checkForUpdates();
    expect(useUpdaterStore.getState()).toMatchObject(expected);
  });

  it("installs the pending update by its id and then restarts", async () => {
    host.answer("check_update_with_channel", offer);
    await useUpdaterStore.getState().checkForUpdates();
    await useUpdaterStore.getState().downloadAndInstall();
    expect(host.posted.slice(-2)).toEqual([
      { cmd: "host:updater.install", args: { rid: 7 } },
      { cmd: "host:process.restart", args: {} },
    ]);
  });

  it("refuses without a pending update and does nothing while downloading", async () => {
    host.answer("check_update_with_channel", null);
    await useUpdaterStore.getState().checkForUpdates();
    await useUpdaterStore.getState().downloadAndInstall();
    expect(useUpdaterStore.getState()).toMatchObject({ status: "error", error: "No update available" });

    host.answer("check_update_with_channel", offer);
    await useUpdaterStore.getState().checkForUpdates();
    useUpdaterStore.setState({ status: "downloading" });
    const before = host.posted.length;
    await useUpdaterStore.getState().downloadAndInstall();
    expect(host.posted.length).toBe(before);
  });

  it("keeps the failure of an install and does not restart", async () => {
    host.answer("check_update_with_channel", offer);
    host.fail("host:updater.install", "Update signature does not match the package");
    await useUpdaterStore.getState().checkForUpdates();
    await useUpdaterStore.getState().downloadAndInstall();
    expect(useUpdaterStore.getState()).toMatchObject({
      status: "error",
      error: "Update signature does not match the package",
    });
    expect(host.commands()).not.toContain("host:process.restart");
  });
});
