import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import type { SnippetWithTags } from "../palette/types";
import { useSnippetsStore } from "./snippetsStore";

function snippet(id: string, extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return { id, title: id, command: `echo ${id}`, folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt: 0, tagIds: [], ...extra };
}

const initial = useSnippetsStore.getState();
const calls = (host: FakeHost, cmd: string) => host.posted.filter((m) => m.cmd === cmd).map((m) => m.args);

describe("useSnippetsStore", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    useSnippetsStore.setState(initial, true);
  });
  afterEach(() => host.uninstall());

  it("loads the three lists together, the snippets as list rows", async () => {
    host.answer("get_snippets", [{ id: "s1", title: "One", command: "ls", tagIds: ["t1"], notes: "long notes", variables: [] }]);
    host.answer("get_folders", [{ id: "f1", name: "Work", sortOrder: 0 }]);
    host.answer("get_tags", [{ id: "t1", name: "git", color: "lime" }]);
    await act(() => useSnippetsStore.getState().loadData());
    const state = useSnippetsStore.getState();
    expect(state.snippets).toEqual([{ id: "s1", title: "One", command: "ls", folderId: null, isPinned: false, updatedAt: 0, tagIds: ["t1"] }]);
    expect(state.folders.map((f) => f.id)).toEqual(["f1"]);
    expect(state.tags.map((t) => t.id)).toEqual(["t1"]);
    expect(calls(host, "get_snippets")).toEqual([{}]);
  });

  it("loads the whole library again naming the reply its rows came from: the same rows while it is unchanged, none named after a change here", async () => {
    host.answer("get_snippets", [snippet("a"), snippet("b")]);
    host.answer("get_folders", []);
    host.answer("get_tags", []);
    host.mark("get_snippets", "m-1");
    await act(() => useSnippetsStore.getState().loadData());
    const rows = useSnippetsStore.getState().snippets;
    await act(() => useSnippetsStore.getState().loadData());
    expect(host.named).toEqual(["m-1"]);
    expect(useSnippetsStore.getState().snippets).toBe(rows);

    // The rows held are no longer the reply's once changed here: the next load reads it whole.
    host.answer("create_snippet", snippet("n"));
    await act(async () => void (await useSnippetsStore.getState().createSnippet({ title: "n", command: "echo n" })));
    await act(() => useSnippetsStore.getState().loadData());
    expect(host.named).toEqual(["m-1"]);
    expect(useSnippetsStore.getState().snippets.map((row) => row.id)).toEqual(["a", "b"]);
  });

  it("deletes a folder with its commands, those not loaded too", async () => {
    const inFolder = [snippet("a", { folderId: "f1" }), snippet("b", { folderId: "f1" }), snippet("c", { folderId: "f1" })];
    useSnippetsStore.setState({
      snippets: [inFolder[0]!, snippet("x")],
      folders: [{ id: "f1", name: "Work", sortOrder: 0 }],
      activeFolderId: "f1",
      selectedSnippetId: "a",
    });
    host.respond("get_snippets", (args) => ({ ok: true, value: args.folderId === "f1" ? inFolder : [] }));
    host.fail("remove_installed_pack_by_folder", "No installed pack for this folder");
    await act(() => useSnippetsStore.getState().deleteFolder("f1", true));
    expect(calls(host, "delete_snippet")).toEqual([{ id: "a" }, { id: "b" }, { id: "c" }]);
    expect(host.commands().indexOf("delete_folder")).toBeGreaterThan(host.commands().lastIndexOf("delete_snippet"));
    const state = useSnippetsStore.getState();
    expect(state.snippets.map((s) => s.id)).toEqual(["x"]);
    expect(state.folders).toEqual([]);
    expect(state.activeFolderId).toBeNull();
    expect(state.selectedSnippetId).toBeNull();
  });

  it("keeps the commands of a folder deleted alone, without a folder", async () => {
    useSnippetsStore.setState({ snippets: [snippet("a", { folderId: "f1" })], folders: [{ id: "f1", name: "Work", sortOrder: 0 }] });
    await act(() => useSnippetsStore.getState().deleteFolder("f1"));
    expect(calls(host, "delete_snippet")).toEqual([]);
    expect(useSnippetsStore.getState().snippets[0]!.folderId).toBeNull();
  });

  it("removes a deleted tag from the filter and from every snippet", async () => {
    useSnippetsStore.setState({
      snippets: [snippet("a", { tagIds: ["t1", "t2"] }), snippet("b", { tagIds: ["t2"] }), snippet("c")],
      tags: [
        { id: "t1", name: "one", color: null },
        { id: "t2", name: "two", color: null },
      ],
      activeTagIds: ["t2", "t1"],
    });
    await act(() => useSnippetsStore.getState().deleteTag("t2"));
    const state = useSnippetsStore.getState();
    expect(state.snippets.map((s) => s.tagIds)).toEqual([["t1"], [], []]);
    expect(state.activeTagIds).toEqual(["t1"]);
    expect(state.tags.map((t) => t.id)).toEqual(["t1"]);
  });

  it("leaves the lists as they were when a command fails", async () => {
    const before = { snippets: [snippet("a", { tagIds: ["t1"] })], tags: [{ id: "t1", name: "one", color: null }] };
    useSnippetsStore.setState(before);
    host.fail("delete_tag", "Database is locked");
    host.fail("update_snippet", "Database is locked");
    await expect(useSnippetsStore.getState().deleteTag("t1")).rejects.toBe("Database is locked");
    await expect(useSnippetsStore.getState().updateSnippet("a", { title: "x" })).rejects.toBe("Database is locked");
    expect(useSnippetsStore.getState().snippets).toEqual(before.snippets);
    expect(useSnippetsStore.getState().tags).toEqual(before.tags);
  });

  it("puts a new snippet first and sets the pin to the core's answer", async () => {
    useSnippetsStore.setState({ snippets: [snippet("a")] });
    host.answer("create_snippet", snippet("n", { title: "New" }));
    host.answer("toggle_snippet_pin", true);
    await act(async () => {
      await useSnippetsStore.getState().createSnippet({ title: "New", command: "echo" });
      await useSnippetsStore.getState().toggleSnippetPin("a");
    });
    expect(useSnippetsStore.getState().snippets.map((s) => [s.id, s.isPinned])).toEqual([
      ["n", false],
      ["a", true],
    ]);
  });

  it("drops a search answer that a newer search overtook", async () => {
    const answers: Array<(value: unknown) => void> = [];
    host.respond("search_snippets", () => new Promise((resolve) => answers.push((value) => resolve({ ok: true, value }))));
    const first = useSnippetsStore.getState().search("gi");
    const second = useSnippetsStore.getState().search("git");
    answers[1]!([snippet("new")]);
    await second;
    answers[0]!([snippet("old")]);
    await first;
    expect(useSnippetsStore.getState().snippets.map((s) => s.id)).toEqual(["new"]);
  });

  it("reads the full record of the selected row, and keeps only the latest selection's", async () => {
    const full = {
      a: snippet("a", { notes: "notes of a", variables: [{ name: "host", defaultValue: "db", options: [] }] }),
      b: snippet("b", { notes: "notes of b" }),
    };
    useSnippetsStore.setState({ snippets: [snippet("a"), snippet("b")] });
    const answers = new Map<string, () => void>();
    host.respond("get_snippet", (args) => new Promise((resolve) => {
      const id = String(args.id) as "a" | "b";
      answers.set(id, () => resolve({ ok: true, value: full[id] }));
    }));
    useSnippetsStore.getState().setSelectedSnippet("a");
    useSnippetsStore.getState().setSelectedSnippet("b");
    expect(useSnippetsStore.getState().selectedSnippet).toBeNull();
    await act(async () => answers.get("b")!());
    await act(async () => answers.get("a")!());
    const state = useSnippetsStore.getState();
    expect(state.selectedSnippetId).toBe("b");
    expect(state.selectedSnippet).toEqual(full.b);
    expect(calls(host, "get_snippet")).toEqual([{ id: "a" }, { id: "b" }]);
  });

  it("reads the selected snippet again after a reload and follows a pin and an edit", async () => {
    let stored = snippet("a", { notes: "before" });
    host.respond("get_snippet", () => ({ ok: true, value: stored }));
    host.answer("get_folders", []);
    host.answer("get_tags", []);
    host.respond("get_snippets", () => ({ ok: true, value: [stored] }));
    await act(() => useSnippetsStore.getState().loadData());
    await act(async () => useSnippetsStore.getState().setSelectedSnippet("a"));
    expect(useSnippetsStore.getState().selectedSnippet?.notes).toBe("before");

    stored = snippet("a", { notes: "changed in the palette" });
    await act(() => useSnippetsStore.getState().loadData());
    expect(useSnippetsStore.getState().selectedSnippet?.notes).toBe("changed in the palette");

    host.answer("toggle_snippet_pin", true);
    await act(() => useSnippetsStore.getState().toggleSnippetPin("a"));
    expect(useSnippetsStore.getState().selectedSnippet).toMatchObject({ isPinned: true, notes: "changed in the palette" });
    host.respond("update_snippet", (args) => ({ ok: true, value: { ...stored, ...(args.input as object), isPinned: true } }));
    await act(() => useSnippetsStore.getState().updateSnippet("a", { notes: "edited" }));
    expect(useSnippetsStore.getState().selectedSnippet).toMatchObject({ notes: "edited", isPinned: true });
    expect(useSnippetsStore.getState().snippets).toEqual([
      { id: "a", title: "a", command: "echo a", folderId: null, isPinned: true, updatedAt: 0, tagIds: [] },
    ]);
  });

  it("keeps the latest of two overlapping loads of the whole library", async () => {
    const answers: Array<(value: unknown) => void> = [];
    host.respond("get_snippets", () => new Promise((resolve) => answers.push((value) => resolve({ ok: true, value }))));
    host.answer("get_folders", []);
    host.answer("get_tags", []);
    const first = useSnippetsStore.getState().loadData();
    const second = useSnippetsStore.getState().loadData();
    answers[1]!([snippet("new")]);
    await second;
    answers[0]!([snippet("old")]);
    await first;
    expect(useSnippetsStore.getState().snippets.map((s) => s.id)).toEqual(["new"]);
  });
});
