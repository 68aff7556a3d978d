import { describe, expect, it } from "vitest";
import { availableFilters, filterBarFilter, keywordFilter, pinnedFirst } from "./visibleList";
import type { SnippetWithTags, Tag } from "./types";

function s(id: string, extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return { id, title: id, command: "", folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt: 0, tagIds: [], ...extra };
}

const tags: Tag[] = [
  { id: "t1", name: "Docker", color: null },
  { id: "t2", name: "net", color: "#00f" },
];
const byId = new Map(tags.map((tag) => [tag.id, tag]));
const list = [
  s("a", { title: "Build image", command: "docker build .", tagIds: ["t1"], folderId: "f1" }),
  s("b", { title: "Ping", command: "ping host", notes: "Checks the Network", tagIds: ["t2"] }),
  s("c", { title: "Logs", command: "docker logs -f", isPinned: true, folderId: "f1" }),
];

describe("keywordFilter", () => {
  it.each([
    ["", ["a", "b", "c"]],
    ["   ", ["a", "b", "c"]],
    ["DOCKER", ["a", "c"]],
    ["docker build", ["a"]],
    ["network", ["b"]],
    ["net ping", ["b"]],
    ["docker nothing", []],
  ])("%j keeps %j", (query, ids) => {
    expect(keywordFilter(list, query, byId).map((x) => x.id)).toEqual(ids);
  });
});

describe("keywordFilter over rows without notes, stopping at a limit", () => {
  const rows = Array.from({ length: 200 }, (_, i) => ({
    id: `r${i}`,
    title: `Item ${i}`,
    command: `echo ${i}`,
    folderId: null,
    isPinned: false,
    tagIds: i % 2 === 0 ? ["t2"] : [],
  }));

  it.each([
    ["ITEM 1", 3, ["r1", "r10", "r11"]],
    ["item 19", Infinity, ["r19", "r119", ...Array.from({ length: 10 }, (_, i) => `r${190 + i}`)]],
    ["net echo 19", 50, ["r190", "r192", "r194", "r196", "r198"]],
    ["nothing", 50, []],
  ])("%j with limit %s keeps %j", (query, limit, ids) => {
    expect(keywordFilter(rows, query, byId, limit).map((x) => x.id)).toEqual(ids);
  });

  it("hands back the same list when nothing filters or moves it", () => {
    expect(keywordFilter(rows, " ", byId)).toBe(rows);
    expect(filterBarFilter(rows, [], null)).toBe(rows);
    expect(pinnedFirst(list.slice(2))).toEqual(list.slice(2));
    const ordered = [s("p", { isPinned: true }), s("q")];
    expect(pinnedFirst(ordered)).toBe(ordered);
  });
});

describe("filter bar", () => {
  it("keeps snippets with any active tag and in the active folder", () => {
    expect(filterBarFilter(list, ["t1", "t2"], null).map((x) => x.id)).toEqual(["a", "b"]);
    expect(filterBarFilter(list, [], "f1").map((x) => x.id)).toEqual(["a", "c"]);
    expect(filterBarFilter(list, ["t1"], "f1").map((x) => x.id)).toEqual(["a"]);
  });

  it("offers the tags and folders of the given rows, and active tags", () => {
    const folders = [
      { id: "f1", name: "Work", sortOrder: 0 },
      { id: "f2", name: "Home", sortOrder: 1 },
    ];
    expect(availableFilters([list[0]!], tags, folders)).toEqual({ tags: [tags[0]], folders: [folders[0]] });
    expect(availableFilters([list[0]!], tags, folders, ["t2"]).tags).toEqual(tags);
  });
});

describe("pinnedFirst", () => {
  it("moves pinned rows ahead and keeps the order otherwise", () => {
    const rows = [s("1"), s("2", { isPinned: true }), s("3"), s("4", { isPinned: true })];
    expect(pinnedFirst(rows).map((x) => x.id)).toEqual(["2", "4", "1", "3"]);
  });
});
