import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { sendSystemNotification } from "./notifications";

function setPagePermission(permission: NotificationPermission | undefined) {
  if (permission === undefined) vi.stubGlobal("Notification", undefined);
  else vi.stubGlobal("Notification", { permission });
}

describe("sendSystemNotification", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["granted", "denied", true],
    ["denied", "granted", false],
    ["default", "granted", true],
    ["default", "default", false],
    [undefined, "granted", true],
  ] as const)("page permission %s, host permission %s: shown %s", async (page, hostPermission, shown) => {
    setPagePermission(page);
    const host = installFakeHost();
    host.answer("host:notification.permission", hostPermission);
    await sendSystemNotification("Schedule running long", "backup has run for 10 minutes");
    const notify = host.posted.filter((m) => m.cmd === "host:notification.show");
    expect(notify).toEqual(shown ? [{ cmd: "host:notification.show", args: { title: "Schedule running long", body: "backup has run for 10 minutes" } }] : []);
    // It never asks for permission: only the permission query and the notification itself go out.
    expect(host.commands().filter((c) => c !== "host:notification.show")).toEqual(
      page === "granted" || page === "denied" ? [] : ["host:notification.permission"],
    );
  });

  it("logs a failure instead of throwing", async () => {
    setPagePermission("granted");
    const host = installFakeHost();
    host.fail("host:notification.show", "Notifications are not available");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(sendSystemNotification("a", "b")).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith("Failed to send system notification:", "Notifications are not available");
    error.mockRestore();
  });
});
