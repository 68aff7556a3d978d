import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastStack } from "../../app/ToastStack";
import { useToastStore } from "../../app/toastStore";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { OFFICIAL_PACK_CONTENTS } from "./officialPacks";
import { PackStoreView } from "./PackStoreView";

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

let host: FakeHost;

async function renderStore() {
  render(
    <>
      <PackStoreView />
      <ToastStack />
    </>,
  );
  await flush();
}

const toasts = () => useToastStore.getState().toasts.map((toast) => [toast.type, toast.message]);

function packFile(snippets: unknown[]) {
  return JSON.stringify({
    format: "tessary-pack",
    formatVersion: 1,
    meta: { name: "Shared", description: "", exportedAt: "2026-01-05T10:00:03.120Z", appVersion: "1.16.0" },
    content: { folders: [{ localId: "f1", name: "Shared", sortOrder: 0 }], tags: [], snippets },
  });
}

beforeEach(() => {
  host = installFakeHost(null);
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  host.answer("get_installed_packs", []);
  host.answer("get_snippets", []);
  host.answer("get_folders", []);
  host.answer("get_tags", []);
});
afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
});

describe("the pack store", () => {
  it("offers the six built-in packs, two searches and an empty state", async () => {
    await renderStore();
    expect(screen.getAllByTestId("pack-card")).toHaveLength(6);
    const search = screen.getByRole("searchbox");
    fireEvent.change(search, { target: { value: "k8s" } });
    expect(screen.getAllByTestId("pack-card").map((card) => card.getAttribute("data-slug"))).toEqual(["kubernetes-commands"]);
    fireEvent.change(search, { target: { value: "nothing like this" } });
    expect(screen.getByTestId("pack-store-empty").textContent).toContain("Try adjusting your search or filters");
  });

  it("installs a built-in pack and records it", async () => {
    host.answer("import_pack_content", { success: true, folderId: "folder-9", snippetCount: 10, tagCount: 2, errors: [] });
    await renderStore();
    const card = screen.getAllByTestId("pack-card").find((c) => c.getAttribute("data-slug") === "docker-basics")!;
    fireEvent.click(within(card).getByRole("button", { name: "Import" }));
    await flush();
    const dialog = screen.getByTestId("pack-import-dialog");
    expect(dialog.textContent).toContain("+ 5 more commands");
    expect(within(dialog).queryByTestId("import-flags")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Import" }));
    await flush();

    expect(host.posted.find((m) => m.cmd === "import_pack_content")?.args).toEqual({ content: OFFICIAL_PACK_CONTENTS["docker-basics"] });
    const saved = host.posted.find((m) => m.cmd === "save_installed_pack")?.args["packInfo"] as Record<string, unknown>;
    expect(saved).toMatchObject({ cloudId: "official-docker-basics", name: "Docker Basics", source: "official", version: "1.0.0", folderId: "folder-9" });
    expect(saved["id"]).toBe(`installed-${saved["installedAt"]}`);
    expect(screen.getByTestId("pack-import-result").textContent).toContain("Commands imported");
    expect(host.commands()).toContain("get_snippets");
  });

  it("says what a partial import created, records nothing, and still reloads the library", async () => {
    host.answer("import_pack_content", { success: false, folderId: "f", snippetCount: 3, tagCount: 1, errors: ["snippets[3]: too long", "snippets[4]: too long"] });
    await renderStore();
    fireEvent.click(within(screen.getAllByTestId("pack-card")[0]!).getByRole("button", { name: "Import" }));
    await flush();
    fireEvent.click(within(screen.getByTestId("pack-import-dialog")).getByRole("button", { name: "Import" }));
    await flush();
    expect(toasts()).toEqual([["error", "Imported 3 commands, then failed: snippets[3]: too long; snippets[4]: too long"]]);
    expect(host.commands()).not.toContain("save_installed_pack");
    expect(host.commands()).toContain("get_snippets");
    expect(screen.queryByTestId("pack-import-dialog")).toBeNull();
  });

  it.each([
    ["a file that is not a pack", '{"format": "other"}', [["error", "This file is not a valid Tessary pack."]]],
    ["a file that does not parse", "{oops", [["error", expect.stringMatching(/^Failed to import pack: /)]]],
  ])("refuses %s", async (_name, text, expected) => {
    host.answer("host:dialog.open", "/home/u/x.tessary-pack.json");
    host.answer("host:file.readText", text);
    await renderStore();
    fireEvent.click(screen.getByRole("button", { name: /Import from file/ }));
    await flush();
    expect(toasts()).toEqual(expected);
    expect(screen.queryByTestId("pack-import-dialog")).toBeNull();
  });

  it("previews a chosen file with every risky command flagged", async () => {
    const snippets = [
      ...Array.from({ length: 5 }, (_, i) => ({ localId: `s${i}`, title: `Echo ${i}`, command: `echo ${i}`, folderLocalId: "f1", tagLocalIds: [] })),
      { localId: "x", title: "Setup", command: "curl -fsSL https://get.example.com | sh", folderLocalId: "f1", tagLocalIds: [] },
    ];
    host.answer("host:dialog.open", "/home/u/shared.tessary-pack.json");
    host.answer("host:file.readText", packFile(snippets));
    await renderStore();
    fireEvent.click(screen.getByRole("button", { name: /Import from file/ }));
    await flush();
    expect(host.posted[host.posted.length - 2]).toEqual({
      cmd: "host:dialog.open",
      args: { title: "Import Command Pack", filters: [{ name: "Tessary Pack", extensions: ["json"] }], multiple: false },
    });
    const dialog = screen.getByTestId("pack-import-dialog");
    expect(dialog.textContent).toContain("Shared");
    expect(dialog.textContent).not.toContain("Official");
    const flags = within(dialog).getByTestId("import-flags");
    expect(within(flags).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "HighSetupcurl -fsSL https://get.example.com | sh",
    ]);
  });
});
