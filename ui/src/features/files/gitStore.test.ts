import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useGitStore } from "./gitStore";

let host: FakeHost;
const status = (files: number, repoRoot = "/r") => ({
  isRepo: true,
  repoRoot,
  branch: "main",
  ahead: 0,
  behind: 0,
  files: Array.from({ length: files }, (_, i) => ({ path: `f${i}`, status: "modified", staged: false, unstaged: true })),
});
const statusCalls = () => host.commands().filter((cmd) => cmd === "get_git_status").length;

beforeEach(() => {
  vi.useFakeTimers();
  host = installFakeHost();
  host.answer("get_git_log", []);
  useGitStore.getState().clear();
});
afterEach(() => {
  useGitStore.getState().clear();
  vi.useRealTimers();
  host.uninstall();
});

describe("git polling", () => {
  it("polls every 5 s, and every 15 s once 500 or more files changed", async () => {
    host.answer("get_git_status", status(3));
    useGitStore.getState().startAutoRefresh("/r");
    await vi.advanceTimersByTimeAsync(0);
    expect(statusCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(statusCalls()).toBe(2);

    host.answer("get_git_status", status(650));
    await vi.advanceTimersByTimeAsync(5000);
    expect(statusCalls()).toBe(3);
    expect(useGitStore.getState().status?.files).toHaveLength(650);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(statusCalls()).toBe(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(statusCalls()).toBe(4);

    useGitStore.getState().stopAutoRefresh();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(statusCalls()).toBe(4);
  });

  it("drops a slow answer for the folder polled before", async () => {
    let release: (value: { ok: true; value: unknown }) => void = () => undefined;
    host.respond("get_git_status", (args) =>
      args.path === "/old" ? new Promise((resolve) => (release = resolve)) : { ok: true, value: status(1, "/new") },
    );
    useGitStore.getState().startAutoRefresh("/old");
    useGitStore.getState().startAutoRefresh("/new");
    await vi.advanceTimersByTimeAsync(0);
    release({ ok: true, value: status(9, "/old") });
    await vi.advanceTimersByTimeAsync(0);
    expect(useGitStore.getState().status?.repoRoot).toBe("/new");
  });

  it("a status failure keeps the last status and shows the error; a log failure empties the commits", async () => {
    host.answer("get_git_status", status(2));
    host.answer("get_git_log", [{ hash: "a", shortHash: "a", message: "m", author: "x", timestamp: 1, body: "" }]);
    useGitStore.getState().startAutoRefresh("/r");
    await vi.advanceTimersByTimeAsync(0);
    expect(useGitStore.getState().commits).toHaveLength(1);
    host.fail("get_git_status", "git status failed: fatal");
    host.fail("get_git_log", "git log failed");
    await vi.advanceTimersByTimeAsync(5000);
    expect(useGitStore.getState()).toMatchObject({ error: "git status failed: fatal", isLoading: false, commits: [] });
    expect(useGitStore.getState().status?.files).toHaveLength(2);
  });
});
