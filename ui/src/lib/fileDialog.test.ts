import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { openFileDialog, openFolderDialog, readChosenFile, saveFileDialog, writeChosenFile } from "./fileDialog";

const filters = [{ name: "Pack", extensions: ["json"] }];

describe("file dialogs", () => {
  it.each([
    ["save", () => saveFileDialog({ title: "Export", defaultName: "a.json", filters }), "host:dialog.save",
      { title: "Export", defaultName: "a.json", filters }],
    ["open", () => openFileDialog({ title: "Import", filters }), "host:dialog.open", { title: "Import", filters, multiple: false }],
    ["folder", () => openFolderDialog({ title: "Folder" }), "host:dialog.folder", { title: "Folder" }],
    ["read", () => readChosenFile("/tmp/a.json"), "host:file.readText", { path: "/tmp/a.json" }],
    ["write", () => writeChosenFile("/tmp/a.json", "{}"), "host:file.writeText", { path: "/tmp/a.json", content: "{}" }],
  ])("%s asks the host for %s", async (_name, call, cmd, args) => {
    const host = installFakeHost();
    await call();
    expect(host.posted).toEqual([{ cmd, args }]);
    host.uninstall();
  });

  it("answers the chosen path, null when cancelled, and nothing chosen outside the desktop shell", async () => {
    const host = installFakeHost();
    host.answer("host:dialog.save", "/home/u/a.json");
    await expect(saveFileDialog()).resolves.toBe("/home/u/a.json");
    host.answer("host:dialog.save", null);
    await expect(saveFileDialog()).resolves.toBeNull();
    host.fail("host:file.writeText", "Cannot write file: not a regular file");
    await expect(writeChosenFile("/home/u/a.json", "x")).rejects.toBe("Cannot write file: not a regular file");
    host.uninstall();
    await expect(openFileDialog()).resolves.toBeNull();
  });
});
