import { describe, expect, it } from "vitest";
import type { GitFileChange } from "../../lib/api/git";
import {
  bookmarkName,
  changeMark,
  commitAge,
  commitFileMark,
  diffSummary,
  extensionOf,
  fileKind,
  filterEntries,
  foldersToWatch,
  inlineDiff,
  isWatchedFile,
  matchingCommits,
  orderedChanges,
  parentDir,
  shortTitle,
  type ExplorerEntry,
} from "./filesModel";

describe("file names", () => {
  it.each([
    ["/p/notes.md", "md", "text"],
    ["/p/App.TSX", "tsx", "source"],
    ["/p/.env", "env", "other"],
    ["/p/.config.json", "json", "source"],
    ["/p/Makefile", "", "other"],
    ["/p/archive.tar.gz", "gz", "other"],
    ["/p/Dockerfile", "", "other"],
  ])("%s has extension %j and kind %s", (path, extension, kind) => {
    expect(extensionOf(path)).toBe(extension);
    expect(fileKind(extensionOf(path))).toBe(kind);
  });

  it.each([
    ["/home/u/p/src/a.ts", true],
    ["/home/u/p/.env", true],
    ["/home/u/p/x.dockerfile", true],
    ["/home/u/p/node_modules/a/index.js", false],
    ["/home/u/p/.git/config.json", false],
    ["/home/u/p/dist/app.js", false],
    ["/home/u/p/image.png", false],
    ["/home/u/p/Makefile", false],
  ])("an event for %s counts: %s", (path, counts) => {
    expect(isWatchedFile(path)).toBe(counts);
  });

  it("parents, and bookmark names with the root called /", () => {
    expect(parentDir("/a/b/c")).toBe("/a/b");
    expect(parentDir("/a")).toBe("/");
    expect(parentDir("/a/b/")).toBe("/a");
    expect(bookmarkName("/")).toBe("/");
    expect(bookmarkName("/home/u/my project")).toBe("my project");
  });
});

describe("foldersToWatch", () => {
  it("watches each parent once, never / or a dot-folder under a home folder", () => {
    const folders = foldersToWatch(
      ["/root/p/a.md", "/root/p/b.md", "/root/.claude/c.md", "/root/.claude/x/d.md", "/e.md", "/home/u/.config/f.json", "/home/u/g/h.ts", "/Users/v/.x/y.md"],
      "/root",
    );
    expect(folders.sort()).toEqual(["/home/u/g", "/root/p"]);
  });
  it("a dot-folder deeper down is watched", () => {
    expect(foldersToWatch(["/root/p/.github/ci.yml"], "/root")).toEqual(["/root/p/.github"]);
  });
});

describe("inlineDiff", () => {
  it("numbers both sides and counts the changed lines", () => {
    const diff = inlineDiff("a\nb\nc\n", "a\nB\nc\nd\n");
    expect(diff.kind).toBe("changes");
    if (diff.kind !== "changes") return;
    expect(diffSummary(diff.added, diff.removed, "no changes")).toBe("+2, -1");
    expect(diff.lines.map((line) => [line.type, line.oldNumber, line.newNumber, line.text])).toEqual([
      ["same", 1, 1, "a"],
      ["removed", 2, null, "b"],
      ["added", null, 2, "B"],
      ["same", 3, 3, "c"],
      ["added", null, 4, "d"],
    ]);
  });
  it.each([
    ["a change to a last line without a final line feed", "+1, -1", "x\nadded line", "x\nadded linemore typing"],
    ["a line added after a last line without a line feed", "+2, -1", "x", "x\ny"],
    ["a line feed added at the end", "+1, -1", "x", "x\n"],
    ["a text emptied", "-2", "one\ntwo", ""],
    ["a first text without any line feed", "+1", "", "solo"],
    ["lines inserted in the middle", "+2", "a\nc\n", "a\nb1\nb2\nc\n"],
  ])("%s is summed up as %s", (_case, summary, original, current) => {
    const diff = inlineDiff(original, current);
    if (diff.kind !== "changes") throw new Error(`no changes found: ${diff.kind}`);
    expect(diffSummary(diff.added, diff.removed, "no changes")).toBe(summary);
    const shown = diff.lines.filter((line) => line.type !== "same");
    expect([diff.added, diff.removed]).toEqual([
      shown.filter((line) => line.type === "added").length,
      shown.filter((line) => line.type === "removed").length,
    ]);
  });
  it("equal texts, and texts over 5 MiB", () => {
    expect(inlineDiff("x", "x").kind).toBe("equal");
    const big = "x".repeat(5 * 1024 * 1024 + 1);
    expect(inlineDiff(big, "y").kind).toBe("too-large");
    expect(inlineDiff("y", big).kind).toBe("too-large");
  });
  it.each([
    [3, 0, "+3"],
    [0, 2, "-2"],
    [0, 0, "no changes"],
  ])("summary of +%i -%i is %s", (added, removed, text) => {
    expect(diffSummary(added, removed, "no changes")).toBe(text);
  });
});

describe("git views", () => {
  const now = 1_700_000_000_000;
  it.each([
    [30, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86399, "23h ago"],
    [86400, "1d ago"],
    [6 * 86400, "6d ago"],
    [7 * 86400, "1w ago"],
    [29 * 86400, "4w ago"],
    [30 * 86400, "1mo ago"],
    [400 * 86400, "13mo ago"],
  ])("a commit %i s old is %s", (age, text) => {
    expect(commitAge(now / 1000 - age, now)).toBe(text);
  });

  it.each([
    ["modified", "M", "blue"],
    ["untracked", "?", "grey"],
    ["conflict", "U", "orange"],
    ["type-changed", "T", "yellow"],
    ["ignored", "!", "dark-grey"],
    ["weird", "?", "grey"],
  ])("change status %s is %s in %s", (status, letter, colour) => {
    expect(changeMark(status)).toEqual({ letter, colour });
  });

  it("commit files mark modified amber and renamed blue", () => {
    expect(commitFileMark("modified")).toEqual({ letter: "M", colour: "amber" });
    expect(commitFileMark("renamed")).toEqual({ letter: "R", colour: "blue" });
    expect(commitFileMark("x").letter).toBe("?");
  });

  it("orders tracked changes before untracked ones and shows 200 at a time", () => {
    const change = (path: string, status: string): GitFileChange => ({ path, status, staged: false, unstaged: true });
    const files = [
      ...Array.from({ length: 100 }, (_, i) => change(`u${i}`, "untracked")),
      ...Array.from({ length: 550 }, (_, i) => change(`m${i}`, "modified")),
    ];
    const first = orderedChanges(files, 200);
    expect(first.shownCount).toBe(200);
    expect(first.total).toBe(650);
    expect(first.tracked[0]!.path).toBe("m0");
    expect(first.untracked).toEqual([]);
    expect(first.untrackedTotal).toBe(100);
    const third = orderedChanges(files, 600);
    expect(third.tracked).toHaveLength(550);
    expect(third.untracked.map((file) => file.path).slice(0, 2)).toEqual(["u0", "u1"]);
    expect(orderedChanges(files, 800).shownCount).toBe(650);
  });

  it("filters commits by hash, subject or author, any case", () => {
    const commits = [
      { hash: "abcdef123", shortHash: "abcdef1", message: "Fix parser", author: "Ann", timestamp: 0, body: "" },
      { hash: "987654fed", shortHash: "987654f", message: "Add docs", author: "Bob", timestamp: 0, body: "" },
    ];
    expect(matchingCommits(commits, "PARSER").map((c) => c.shortHash)).toEqual(["abcdef1"]);
    expect(matchingCommits(commits, "bob")).toHaveLength(1);
    expect(matchingCommits(commits, "654f")).toHaveLength(1);
    expect(matchingCommits(commits, " ")).toHaveLength(2);
  });
});

describe("filterEntries", () => {
  const entry = (path: string, isDir = false): ExplorerEntry => ({
    name: path.slice(path.lastIndexOf("/") + 1),
    path,
    isDir,
    isHidden: false,
    extension: null,
  });
  const top = [entry("/p/src", true), entry("/p/docs", true), entry("/p/README.md")];
  const cache = new Map([
    ["/p/src", [entry("/p/src/lib", true), entry("/p/src/main.ts")]],
    ["/p/src/lib", [entry("/p/src/lib/parser.ts")]],
    ["/p/docs", [entry("/p/docs/parser.md")]],
  ]);

  it("keeps an expanded folder when something loaded below it matches, at any depth", () => {
    const expanded = new Set(["/p/src", "/p/src/lib"]);
    expect(filterEntries(top, "PARSER", expanded, cache).map((e) => e.name)).toEqual(["src"]);
  });
  it("a collapsed folder is kept only by its own name", () => {
    expect(filterEntries(top, "parser", new Set(), cache)).toEqual([]);
    expect(filterEntries(top, "doc", new Set(), cache).map((e) => e.name)).toEqual(["docs"]);
  });
  it("a blank filter keeps everything", () => {
    expect(filterEntries(top, "  ", new Set(), cache)).toHaveLength(3);
  });
});

describe("shortTitle", () => {
  it.each([
    ["x".repeat(50), "x".repeat(50)],
    ["x".repeat(51), `${"x".repeat(47)}...`],
    ["y".repeat(60), `${"y".repeat(47)}...`],
  ])("cuts only above 50 characters", (text, title) => {
    expect(shortTitle(text)).toBe(title);
    expect(shortTitle(text).length).toBeLessThanOrEqual(50);
  });
});
