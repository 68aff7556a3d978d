import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { appVersion, clipboard, createWindow, currentWindow, notifications, openUrl } from "./host";

const services: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["show", () => currentWindow.show(), "host:window.show", {}],
  ["hide", () => currentWindow.hide(), "host:window.hide", {}],
  ["focus", () => currentWindow.focus(), "host:window.focus", {}],
  ["close", () => currentWindow.close(), "host:window.close", {}],
  ["setSize", () => currentWindow.setSize(280, 60), "host:window.setSize", { width: 280, height: 60 }],
  ["startDragging", () => currentWindow.startDragging(640, 212), "host:window.startDrag", { x: 640, y: 212 }],
  ["startResizeDragging", () => currentWindow.startResizeDragging("SouthEast"), "host:window.startResizeDrag", {
    edge: "se",
  }],
  ["toggleMaximize", () => currentWindow.toggleMaximize(), "host:window.toggleMaximize", {}],
  [
    "createWindow",
    () => createWindow({ label: "file-viewer-1", url: "/file-viewer?file=%2Fa.md", title: "a.md", width: 800, height: 600 }),
    "host:window.create",
    { label: "file-viewer-1", url: "/file-viewer?file=%2Fa.md", title: "a.md", width: 800, height: 600 },
  ],
  ["clipboard.writeText", () => clipboard.writeText("ls -la"), "host:clipboard.writeText", { text: "ls -la" }],
  ["openUrl", () => openUrl("https://example.com/docs"), "host:shell.open", { url: "https://example.com/docs" }],
  ["appVersion", () => appVersion(), "host:app.version", {}],
  ["notifications.show", () => notifications.show("Done", "backup finished"), "host:notification.show", {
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

  it("answers neutral values outside the desktop shell", async () => {
    await expect(currentWindow.isMaximized()).resolves.toBe(false);
    await expect(appVersion()).resolves.toBe("");
    await expect(notifications.permission()).resolves.toBe("default");
  });
});
