import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import type { GitDiffResult } from "../../lib/api";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { DiffPage, FLASH_MS, readDiffQuery } from "./DiffPage";

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function record(filePath: string, diff: string, oldContent = "", newContent = ""): GitDiffResult {
  return {
    filePath,
    diff,
    oldContent,
    newContent,
    isNewFile: diff.includes("--- /dev/null"),
    isDeleted: false,
    tooLarge: false,
    sizeBytes: 0,
  };
}

// a.txt: two change regions; b.txt and c.txt: one each.
const DIFFS: Record<string, GitDiffResult> = {
  "a.txt": record("a.txt", "@@ -1,5 +1,5 @@\n-1\n+one\n 2\n 3\n-4\n+four\n 5", "1\n2\n3\n4\n5", "one\n2\n3\nfour\n5\n"),
  "b.txt": record("b.txt", "@@ -1 +1,2 @@\n x\n+y", "x", "x\ny\n"),
  "c.txt": record("c.txt", "--- /dev/null\n+++ b/c.txt\n@@ -0,0 +1,1 @@\n+new", "", "new\n"),
  "empty.txt": record("empty.txt", ""),
  "huge.log": { ...record("huge.log", ""), tooLarge: true, sizeBytes: 9 * 1024 * 1024 + 300 * 1024 },
};

function open(search: string) {
  window.history.replaceState(null, "", `/diff${search}`);
  render(<DiffPage />);
}

const region = () => screen.getByTestId("diff-region").textContent;
const shownFile = () => screen.getByTestId("diff-page").dataset.file;
const press = async (key: string) => {
  fireEvent.keyDown(window, { key });
  await settle(40);
};

describe("DiffPage", () => {
  let host: FakeHost;

  beforeEach(async () => {
    vi.useFakeTimers();
    await i18n.changeLanguage("en");
    host = installFakeHost();
    host.answer("get_settings", { language: "en", theme: "dark" });
    host.answer("get_git_status", {
      isRepo: true,
      repoRoot: "/r",
      branch: "main",
      ahead: 0,
      behind: 0,
      files: ["a.txt", "b.txt", "c.txt"].map((path) => ({ path, status: "modified", staged: false, unstaged: true })),
    });
    host.respond("get_git_diff", (args) => ({ ok: true, value: DIFFS[args.filePath as string] }));
  });
  afterEach(() => {
    host.uninstall();
    vi.useRealTimers();
  });

  it("walks the changes of three files with j and k, rewriting the query", async () => {
    open("?repo=%2Fr&file=a.txt");
    await settle(40);
    expect(shownFile()).toBe("a.txt");
    expect(region()).toBe("1/2");
    expect(screen.getByTestId("diff-file-index").textContent).toBe("File 1/3");
    expect(screen.getByTestId("diff-counts").textContent).toBe("+2-2");

    await press("j");
    expect(region()).toBe("2/2");
    await press("j");
    expect(shownFile()).toBe("b.txt");
    expect(region()).toBe("1/1");
    expect(readDiffQuery(window.location.search)).toEqual({ repo: "/r", file: "b.txt", commit: "" });
    expect(window.location.pathname).toBe("/diff");

    await press("k");
    expect(shownFile()).toBe("a.txt");
    expect(region()).toBe("2/2");
    expect(window.location.search).toBe("?repo=%2Fr&file=a.txt");

    await press("ArrowDown");
    await press("ArrowDown");
    expect(shownFile()).toBe("c.txt");
    expect(screen.getByTestId("diff-kind").dataset.kind).toBe("new");
    expect(screen.queryByTestId("diff-flash")).toBeNull();
    await press("j");
    expect(shownFile()).toBe("c.txt");
    expect(screen.getByTestId("diff-flash").textContent).toBe("No more changes");
    await settle(FLASH_MS);
    expect(screen.queryByTestId("diff-flash")).toBeNull();

    expect(host.posted.filter((m) => m.cmd === "get_git_status").map((m) => m.args)).toEqual([{ path: "/r" }]);
    expect(host.posted.filter((m) => m.cmd === "get_git_diff").map((m) => m.args.filePath)).toEqual([
      "a.txt",
      "b.txt",
      "a.txt",
      "b.txt",
      "c.txt",
    ]);
  });

  it("passes over a file without diff text in the direction of the step", async () => {
    host.answer("get_git_status", {
      isRepo: true,
      repoRoot: "/r",
      branch: "main",
      ahead: 0,
      behind: 0,
      files: ["b.txt", "empty.txt", "c.txt"].map((path) => ({ path, status: "modified", staged: false, unstaged: true })),
    });
    open("?repo=%2Fr&file=b.txt");
    await settle(40);
    await press("j");
    await settle(40);
    expect(shownFile()).toBe("c.txt");
    await press("k");
    await settle(40);
    expect(shownFile()).toBe("b.txt");
    expect(region()).toBe("1/1");
  });

  it("shows a commit's file from the commit commands", async () => {
    host.answer("get_commit_files", [
      { path: "a.txt", status: "modified" },
      { path: "b.txt", status: "added" },
    ]);
    host.respond("get_commit_diff", (args) => ({ ok: true, value: DIFFS[args.filePath as string] }));
    open("?repo=%2Fr&file=b.txt&commit=0123456789");
    await settle(40);
    expect(screen.getByTestId("diff-file-index").textContent).toBe("File 2/2");
    await press("k");
    expect(window.location.search).toBe("?repo=%2Fr&file=a.txt&commit=0123456789");
    expect(host.commands()).not.toContain("get_git_status");
    expect(host.posted.filter((m) => m.cmd === "get_commit_diff").map((m) => m.args)).toEqual([
      { repoPath: "/r", commitHash: "0123456789", filePath: "b.txt" },
      { repoPath: "/r", commitHash: "0123456789", filePath: "a.txt" },
    ]);
  });

  it.each([
    { search: "?repo=%2Fr", text: "Missing repo or file parameter" },
    { search: "?file=a.txt&repo=", text: "Missing repo or file parameter" },
  ])("asks nothing of git without both keys ($search)", async ({ search, text }) => {
    open(search);
    await settle(40);
    expect(screen.getByTestId("diff-page").textContent).toBe(text);
    expect(host.commands().filter((c) => c !== "get_settings")).toEqual([]);
  });

  it("shows the core's error, the empty state, and works alone when the list fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("get_git_status", "not a folder");
    host.fail("get_git_diff", "Failed to run git: No such file or directory");
    open("?repo=%2Fgone&file=a.txt");
    await settle(40);
    expect(screen.getByTestId("diff-page").textContent).toBe("Error: Failed to run git: No such file or directory");
    expect(errors).toHaveBeenCalledWith("[diff] getStatus failed:", "not a folder");
    errors.mockRestore();
  });

  it("says when a file has no changes and does not move on from its first load", async () => {
    open("?repo=%2Fr&file=empty.txt");
    await settle(40);
    expect(screen.getByText("No changes detected for this file")).toBeTruthy();
    expect(shownFile()).toBe("empty.txt");
    expect(region()).toBe("—");
  });

  it("says a file is too large to show, with its size", async () => {
    host.answer("get_git_status", {
      isRepo: true,
      repoRoot: "/r",
      branch: "main",
      ahead: 0,
      behind: 0,
      files: ["a.txt", "huge.log", "b.txt"].map((path) => ({ path, status: "modified", staged: false, unstaged: true })),
    });
    open("?repo=%2Fr&file=huge.log");
    await settle(40);
    expect(screen.getByTestId("diff-too-large").textContent).toBe("This file is too large to show (9.3 MiB)");
    expect(screen.queryByText("No changes detected for this file")).toBeNull();
  });

  it("stops a step at a file too large to show", async () => {
    host.answer("get_git_status", {
      isRepo: true,
      repoRoot: "/r",
      branch: "main",
      ahead: 0,
      behind: 0,
      files: ["a.txt", "huge.log", "b.txt"].map((path) => ({ path, status: "modified", staged: false, unstaged: true })),
    });
    open("?repo=%2Fr&file=a.txt");
    await settle(40);
    await press("j");
    await press("j");
    expect(shownFile()).toBe("huge.log");
  });

  it("copies the raw diff and shows the loading text first", async () => {
    let answer: (value: unknown) => void = () => {};
    host.respond("get_git_diff", () => new Promise((resolve) => (answer = (v) => resolve({ ok: true, value: v }))));
    open("?repo=%2Fr&file=a.txt");
    await settle();
    expect(screen.getByTestId("diff-page").textContent).toBe("Loading diff...");
    answer(DIFFS["a.txt"]);
    await settle(40);
    fireEvent.click(screen.getByTestId("diff-copy"));
    await settle();
    expect(host.posted.find((m) => m.cmd === "host:clipboard.writeText")?.args).toEqual({ text: DIFFS["a.txt"]!.diff });
  });

  it("shows diff text as text", async () => {
    host.respond("get_git_diff", () => ({ ok: true, value: record("x.html", "@@ -0,0 +1 @@\n+<img src=x onerror=alert(1)>", "", "<img src=x onerror=alert(1)>") }));
    open("?repo=%2Fr&file=x.html");
    await settle(40);
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByTestId("diff-right").textContent).toContain("<img src=x onerror=alert(1)>");
  });
});
