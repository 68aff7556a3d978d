import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useToastStore } from "../../app/toastStore";
import i18n from "../../lib/i18n";
import { AUTOSAVE_MS, editDraft, useSpecStore } from "./specStore";

const initial = useSpecStore.getState();
let host: FakeHost;
const store = () => useSpecStore.getState();
const toasts = () => useToastStore.getState().toasts.map((toast) => `${toast.type}: ${toast.message}`);
const calls = (cmd: string) => host.posted.filter((message) => message.cmd === cmd).map((message) => message.args);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const spec = (id: string, contentMd = "## Do it") => ({ id, sessionId: "s1", projectPath: "/p/app", title: null, contentMd, createdAt: 1, updatedAt: 1 });

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  useSpecStore.setState(initial, true);
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  vi.useRealTimers();
  host.uninstall();
});

describe("saving", () => {
  it("saves two seconds after the last keystroke, creating the spec once and then updating it", async () => {
    vi.useFakeTimers();
    host.answer("create_spec", spec("sp1", "ab"));
    host.answer("list_specs", []);
    editDraft("s1", "a", "/p/app");
    vi.advanceTimersByTime(AUTOSAVE_MS - 1);
    editDraft("s1", "ab", "/p/app");
    vi.advanceTimersByTime(AUTOSAVE_MS - 1);
    expect(calls("create_spec")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await vi.runAllTimersAsync();
    expect(calls("create_spec")).toEqual([{ sessionId: "s1", contentMd: "ab", projectPath: "/p/app" }]);
    expect(store().specs.s1?.id).toBe("sp1");
    expect(store().activeSpecId).toBe("sp1");

    editDraft("s1", "abc", "/p/app");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(calls("update_spec")).toEqual([{ specId: "sp1", contentMd: "abc" }]);
    expect(calls("list_specs")).toHaveLength(2);
  });

  it("refuses a blank draft two seconds after clearing it and saves nothing", async () => {
    vi.useFakeTimers();
    editDraft("s1", "  \n ", "/p/app");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(toasts()).toEqual(["error: Spec content cannot be empty"]);
    expect(calls("create_spec")).toHaveLength(0);
  });

  it("shows the core's text when saving fails and keeps the draft", async () => {
    host.fail("create_spec", "disk full");
    store().setDraft("s1", "keep me");
    expect(await store().saveSpec("s1", null)).toBe(false);
    expect(toasts()).toEqual(["error: Failed to save spec: disk full"]);
    expect(store().drafts.s1).toBe("keep me");
  });
});

describe("verification", () => {
  const verdict = JSON.stringify({ overall_score: 70, items: [{ spec_item: "a", status: "partial" }, { spec_item: "b", status: "met" }] });

  beforeEach(() => {
    useSpecStore.setState({ specs: { s1: spec("sp1") }, drafts: { s1: "## Do it" } });
    host.answer("update_spec", null);
    host.answer("collect_verification_data", { prompt: "VERIFY THIS" });
  });

  it("runs the steps, stores the verdict with empty overrides and reports the score", async () => {
    useSpecStore.setState({ statusOverrides: { sp1: { "0": "met" } } });
    host.answer("run_verification", { verificationId: "v2", overallScore: 70, resultJson: verdict });
    host.answer("get_verification_by_spec", { id: "v2", specId: "sp1", createdAt: 5, resultJson: verdict, statusOverrides: null });
    await store().verify("s1", "/home/u/.claude/projects/x/a.jsonl", "/p/app");
    expect(calls("collect_verification_data")).toEqual([
      { specId: "sp1", sessionFile: "/home/u/.claude/projects/x/a.jsonl", projectPath: "/p/app", language: "en" },
    ]);
    expect(calls("run_verification")).toEqual([{ specId: "sp1", sessionId: "s1", prompt: "VERIFY THIS" }]);
    expect(store().parsedResults.sp1?.items.map((item) => item.status)).toEqual(["partial", "met"]);
    expect(store().statusOverrides.sp1).toEqual({});
    expect(store().verifyingSessionId).toBeNull();
    expect(toasts()).toEqual(["success: Verification complete: 70/100"]);
  });

  it("shows the verifier's failure and clears the running state", async () => {
    host.fail("run_verification", "claude exited with status 3");
    await store().verify("s1", "/f.jsonl", "/p/app");
    expect(toasts()).toEqual(["error: Verification failed: claude exited with status 3"]);
    expect(store().verifyingSessionId).toBeNull();
  });

  it("refuses a second run while one is running, and a session without a spec", async () => {
    useSpecStore.setState({ verifyingSessionId: "s9" });
    await store().verify("s1", "/f.jsonl", "/p/app");
    useSpecStore.setState({ verifyingSessionId: null });
    await store().verify("s2", "/f.jsonl", "/p/app");
    expect(toasts()).toEqual(["warning: Verification already in progress", "error: No spec found for this session"]);
    expect(calls("collect_verification_data")).toHaveLength(0);
  });

  it("saves each override change as the whole object for the verification", async () => {
    useSpecStore.setState({ verifications: { sp1: { id: "v1", specId: "sp1", createdAt: 1, resultJson: verdict, statusOverrides: null } } });
    store().cycleStatus("sp1", 0, "met");
    store().cycleStatus("sp1", 1, "unmet");
    await flush();
    expect(calls("save_status_overrides")).toEqual([
      { verificationId: "v1", overridesJson: '{"0":"met"}' },
      { verificationId: "v1", overridesJson: '{"0":"met","1":"unmet"}' },
    ]);
  });

  it("loads a session's spec with its verification and stored overrides", async () => {
    useSpecStore.setState(initial, true);
    host.answer("get_spec_by_session", spec("sp1", "stored text"));
    host.answer("get_verification_by_spec", { id: "v1", specId: "sp1", createdAt: 1, resultJson: verdict, statusOverrides: '{"0":"unmet"}' });
    await store().loadSessionSpec("s1", "/p/app");
    expect(store().drafts.s1).toBe("stored text");
    expect(store().statusOverrides.sp1).toEqual({ "0": "unmet" });
    expect(store().parsedResults.sp1?.overallScore).toBe(70);
  });
});

describe("design documents", () => {
  it("loads by the project's slug and cuts a long document to 50,000 characters with a warning", async () => {
    host.answer("list_design_docs", [{ path: "/home/u/.gstack/projects/b/plan.md", filename: "plan.md" }]);
    await store().loadDesignDocs("/a/b");
    expect(calls("list_design_docs")).toEqual([{ projectSlug: "b" }]);
    host.answer("read_file_content", "x".repeat(60_000));
    expect(await store().importDesignDoc("s1", store().designDocs[0]!)).toBe(true);
    expect(store().drafts.s1).toHaveLength(50_000);
    expect(toasts()).toEqual(["warning: Design doc truncated (>50K chars)"]);
  });

  it("reads only a path the core listed", async () => {
    expect(await store().importDesignDoc("s1", { path: "/etc/passwd", filename: "passwd" })).toBe(false);
    expect(calls("read_file_content")).toHaveLength(0);
  });
});
