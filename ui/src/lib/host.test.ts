import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { appVersion, clipboard, currentWindow, notifications, openUrl } from "./host";

const services: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["show", () => currentWindow.show(), "host:window_show", {}],
  ["hide", () => currentWindow.hide(), "host:window_hide", {}],
  ["focus", () => currentWindow.focus(), "host:window_focus", {}],
  ["close", () => currentWindow.close(), "host:window_close", {}],
  ["setSize", () => currentWindow.setSize(280, 60), "host:window_set_size", { width: 280, height: 60 }],
  ["setPosition", () => currentWindow.setPosition(10, 20), "host:window_set_position", { x: 10, y: 20 }],
  ["startDragging", () => currentWindow.startDragging(), "host:window_start_drag", {}],
  ["startResizeDragging", () => currentWindow.startResizeDragging("SouthEast"), "host:window_start_resize", {
    direction: "SouthEast",
  }],
  ["clipboard.writeText", () => clipboard.writeText("ls -la"), "host:clipboard_write_text", { text: "ls -la" }],
  ["openUrl", () => openUrl("https://example.com/docs"), "host:open_url", { url: "https://example.com/docs" }],
  ["appVersion", () => appVersion(), "host:app_version", {}],
  ["notifications.show", () => notifications.show("Done", "backup finished"), "host:notify", {
    title: "Done",
    body: "backup finished",
  }],
];

describe("native services", () => {
  it.each(services)("%s asks the host for %s", async (_name, call, cmd, args) => {
    const host = installFakeHost();
    await call();
    expect(host.posted).toEqual([{ cmd, args }]);
  });

  it.each(services)("%s resolves without a host outside the desktop shell", async (_name, call) => {
    await call(); // a rejection here would fail the test
  });

  it("toggles between maximized and normal", async () => {
    const host = installFakeHost();
    host.answer("host:window_is_maximized", false);
    await currentWindow.toggleMaximize();
    expect(host.commands()).toEqual(["host:window_is_maximized", "host:window_maximize"]);
  });

  it("answers neutral values outside the desktop shell", async () => {
    await expect(currentWindow.isMaximized()).resolves.toBe(false);
    await expect(appVersion()).resolves.toBe("");
    await expect(notifications.permission()).resolves.toBe("default");
  });
});
