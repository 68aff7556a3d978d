import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { askFirst } from "../../app/firstContent";
import { fileContentApi } from "../../lib/api/library";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { MAX_TABS, useFileTabStore } from "./fileTabStore";

let host: FakeHost;
let disk: Map<string, string>;

beforeEach(() => {
  disk = new Map();
  host = installFakeHost();
  host.respond("read_file_content", (args) => {
    const text = disk.get(String(args.path));
    return text === undefined ? { ok: false, error: "Cannot read file: No such file or directory" } : { ok: true, value: text };
  });
  host.respond("write_file_content", (args) => {
    disk.set(String(args.path), String(args.content));
    return { ok: true, value: null };
  });
  useFileTabStore.setState({ tabs: [], activeTabId: null, watched: new Map(), recentWrites: new Map() });
});
afterEach(() => {
  vi.useRealTimers();
  host.uninstall();
});

const store = () => useFileTabStore.getState();
const tabOf = (path: string) => store().tabs.find((tab) => tab.filePath === path)!;

async function open(count: number, dirty: (index: number) => boolean = () => false) {
  for (let i = 0; i < count; i++) {
    disk.set(`/p/f${i}.md`, `text ${i}`);
    await store().openFile(`/p/f${i}.md`);
    if (dirty(i)) store().updateContent(tabOf(`/p/f${i}.md`).id, `edited ${i}`);
  }
}

describe("opening", () => {
  it("reads the file into both texts and opens in preview; a second open only activates", async () => {
    disk.set("/p/a.md", "# A");
    await store().openFile("/p/a.md");
    disk.set("/p/b.ts", "b");
    await store().openFile("/p/b.ts");
    expect(tabOf("/p/a.md")).toMatchObject({ fileName: "a.md", content: "# A", originalContent: "# A", isLoading: false, viewMode: "preview", zoomLevel: 1 });
    await store().openFile("/p/a.md");
    expect(store().tabs).toHaveLength(2);
    expect(store().activeTabId).toBe(tabOf("/p/a.md").id);
  });

  it("a failed read removes the new tab, activates the first other one and passes the text on", async () => {
    await open(2);
    await expect(store().openFile("/p/x.txt")).rejects.toBe("Cannot read file: No such file or directory");
    expect(store().tabs.map((tab) => tab.filePath)).toEqual(["/p/f0.md", "/p/f1.md"]);
    expect(store().activeTabId).toBe(store().tabs[0]!.id);
  });

  it("the eleventh file closes the oldest clean tab that is not active", async () => {
    await open(MAX_TABS, (i) => i === 0);
    store().setActiveTab(tabOf("/p/f1.md").id);
    disk.set("/p/new.md", "n");
    await store().openFile("/p/new.md");
    expect(store().tabs.map((tab) => tab.fileName)).toEqual(["f0.md", "f1.md", "f3.md", "f4.md", "f5.md", "f6.md", "f7.md", "f8.md", "f9.md", "new.md"]);
  });

  it("with ten dirty tabs an eleventh is still opened", async () => {
    await open(MAX_TABS, () => true);
    disk.set("/p/new.md", "n");
    await store().openFile("/p/new.md");
    expect(store().tabs).toHaveLength(11);
  });
});

describe("closing", () => {
  it("activates the tab that takes the closed one's place, else the last", async () => {
    await open(3);
    store().setActiveTab(tabOf("/p/f1.md").id);
    store().closeTab(tabOf("/p/f1.md").id);
    expect(store().activeTabId).toBe(tabOf("/p/f2.md").id);
    store().closeTab(tabOf("/p/f2.md").id);
    expect(store().activeTabId).toBe(tabOf("/p/f0.md").id);
    store().closeTab(tabOf("/p/f0.md").id);
    expect(store().activeTabId).toBeNull();
  });
});

describe("saving and outside changes", () => {
  it("a save writes, marks clean, and its own event within 500 ms raises no banner", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "Date"] });
    await open(1);
    const id = tabOf("/p/f0.md").id;
    store().updateContent(id, "mine");
    expect(tabOf("/p/f0.md").isDirty).toBe(true);
    await store().saveFile(id);
    expect(disk.get("/p/f0.md")).toBe("mine");
    expect(tabOf("/p/f0.md")).toMatchObject({ isDirty: false, originalContent: "mine" });
    store().updateContent(id, "mine, more");
    await store().handleFileEvents(["/p/f0.md"]);
    expect(tabOf("/p/f0.md").hasExternalChange).toBe(false);
    vi.advanceTimersByTime(501);
    await store().handleFileEvents(["/p/f0.md"]);
    expect(tabOf("/p/f0.md").hasExternalChange).toBe(true);
  });

  it("a failed save passes the core's text on and leaves the tab dirty", async () => {
    await open(1);
    const id = tabOf("/p/f0.md").id;
    store().updateContent(id, "mine");
    host.fail("write_file_content", "Cannot write file: No such file or directory");
    await expect(store().saveFile(id)).rejects.toBe("Cannot write file: No such file or directory");
    expect(tabOf("/p/f0.md")).toMatchObject({ isDirty: true, content: "mine", originalContent: "text 0" });
  });

  it("an outside change reloads a clean tab, flags a dirty one, and a deleted clean file closes", async () => {
    await open(3, (i) => i === 1);
    disk.set("/p/f0.md", "agent wrote this");
    disk.set("/p/f1.md", "agent wrote that");
    disk.delete("/p/f2.md");
    await store().handleFileEvents(["/p/f0.md", "/p/f1.md", "/p/f2.md", "/p/other.md"]);
    expect(tabOf("/p/f0.md")).toMatchObject({ content: "agent wrote this", originalContent: "agent wrote this", isDirty: false });
    expect(tabOf("/p/f1.md")).toMatchObject({ content: "edited 1", hasExternalChange: true, isDirty: true });
    expect(store().tabs.map((tab) => tab.fileName)).toEqual(["f0.md", "f1.md"]);

    store().dismissExternalChange(tabOf("/p/f1.md").id);
    expect(tabOf("/p/f1.md")).toMatchObject({ content: "edited 1", hasExternalChange: false, isDirty: true });
    await store().handleFileEvents(["/p/f1.md"]);
    await store().reloadFile(tabOf("/p/f1.md").id);
    expect(tabOf("/p/f1.md")).toMatchObject({ content: "agent wrote that", hasExternalChange: false, isDirty: false });
  });

  it("zoom is rounded to hundredths and kept within 0.5 and 3", async () => {
    await open(1);
    const id = tabOf("/p/f0.md").id;
    for (const [value, expected] of [[1.234, 1.23], [0.1, 0.5], [9, 3], [1.005 + 0.1, 1.11]] as const) {
      store().setZoomLevel(id, value);
      expect(tabOf("/p/f0.md").zoomLevel).toBe(expected);
    }
  });
});

describe("watching", () => {
  it("starts one host watch per folder, gathers events for 300 ms and counts only watched files", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    host.answer("host:fs.watch", { id: 4, event: "fs-change-4" });
    await open(1);
    disk.set("/p/f0.md", "changed");
    await store().startWatching("/p");
    await store().startWatching("/p");
    expect(host.commands().filter((cmd) => cmd === "host:fs.watch")).toHaveLength(1);
    expect(host.posted.find((m) => m.cmd === "host:fs.watch")!.args).toEqual({ path: "/p", recursive: false });
    expect(host.listened.has("fs-change-4")).toBe(true);

    host.emitToPage("fs-change-4", { paths: ["/p/node_modules/x.md"] });
    host.emitToPage("fs-change-4", { paths: ["/p/f0.md"] });
    vi.advanceTimersByTime(299);
    expect(tabOf("/p/f0.md").content).toBe("text 0");
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(tabOf("/p/f0.md").content).toBe("changed"));

    store().stopAllWatching();
    expect(host.posted.at(-1)).toEqual({ cmd: "host:fs.unwatch", args: { id: 4 } });
    expect(host.listened.has("fs-change-4")).toBe(false);
  });

  it("a folder that cannot be watched stays unwatched", async () => {
    host.fail("host:fs.watch", "Only folders inside the home folder can be watched: /etc");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await store().startWatching("/etc");
    expect(store().watched.size).toBe(0);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("the file-viewer window's first read", () => {
  it.each([
    ["the file asked for early is not read again", "/notes/a.md", "/notes/a.md", "early", 1],
    ["another file is read afresh", "/notes/a.md", "/notes/b.md", "on disk b", 2],
  ])("%s", async (_name, asked, opened, content, reads) => {
    disk.set("/notes/b.md", "on disk b");
    host.answer("read_file_content", "early");
    askFirst("file", asked, () => fileContentApi.read(asked));
    host.respond("read_file_content", (args) => ({ ok: true, value: disk.get(String(args.path)) ?? "" }));
    await store().openFile(opened);
    expect(tabOf(opened).content).toBe(content);
    expect(host.commands().filter((command) => command === "read_file_content")).toHaveLength(reads);
    // Handed over once: the next opening of the same file after closing it reads it again.
    store().closeTab(tabOf(opened).id);
    await store().openFile(opened);
    expect(host.commands().filter((command) => command === "read_file_content")).toHaveLength(reads + 1);
  });

  it("a failed early read shows as the opening's failure", async () => {
    host.fail("read_file_content", "Cannot read file: Permission denied");
    askFirst("file", "/notes/secret.md", () => fileContentApi.read("/notes/secret.md"));
    await expect(store().openFile("/notes/secret.md")).rejects.toBe("Cannot read file: Permission denied");
    expect(store().tabs).toEqual([]);
  });
});
