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

  it("loads the three lists together", async () => {
    host.answer("get_snippets", [{ id: "s1", title: "One", command: "ls", tagIds: ["t1"] }]);
    host.answer("get_folders", [{ id: "f1", name: "Work", sortOrder: 0 }]);
    host.answer("get_tags", [{ id: "t1", name: "git", color: "lime" }]);
    await act(() => useSnippetsStore.getState().loadData());
    const state = useSnippetsStore.getState();
    expect(state.snippets).toEqual([snippet("s1", { title: "One", command: "ls", tagIds: ["t1"] })]);
    expect(state.folders.map((f) => f.id)).toEqual(["f1"]);
    expect(state.tags.map((t) => t.id)).toEqual(["t1"]);
    expect(calls(host, "get_snippets")).toEqual([{}]);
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
});
