import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../test/fakeHost";
import { toRow } from "../library/libraryRows";
import { mockSnippets } from "./mockSnippets";
import { usePaletteStore } from "./paletteStore";

const initial = usePaletteStore.getState();

describe("usePaletteStore", () => {
  beforeEach(() => usePaletteStore.setState({ ...initial, snippets: [] }, true));
  afterEach(() => vi.restoreAllMocks());

  it("moves the selection within the visible rows", () => {
    const store = usePaletteStore.getState();
    store.navigateUp();
    expect(usePaletteStore.getState().selectedIndex).toBe(0);
    store.navigateDown(2);
    store.navigateDown(2);
    expect(usePaletteStore.getState().selectedIndex).toBe(1);
    store.navigateDown(0);
    expect(usePaletteStore.getState().selectedIndex).toBe(1);
  });

  it("keeps the action selection between the first and the seventh entry and resets it on open", () => {
    const store = usePaletteStore.getState();
    store.openActionPanel();
    store.actionNavigateUp();
    expect(usePaletteStore.getState().selectedActionIndex).toBe(0);
    for (let i = 0; i < 9; i++) store.actionNavigateDown();
    expect(usePaletteStore.getState().selectedActionIndex).toBe(6);
    store.toggleActionPanel();
    expect(usePaletteStore.getState()).toMatchObject({ isActionPanelOpen: false, selectedActionIndex: 0 });
  });

  it("a new query resets the selection and searches with it", async () => {
    const host = installFakeHost();
    host.answer("search_snippets", [mockSnippets[2]]);
    usePaletteStore.setState({ selectedIndex: 3 });
    await usePaletteStore.getState().setSearchQuery("ls");
    expect(host.posted).toEqual([{ cmd: "search_snippets", args: { query: "ls" } }]);
    expect(usePaletteStore.getState()).toMatchObject({ searchQuery: "ls", selectedIndex: 0, snippets: [toRow(mockSnippets[2]!)] });
    // A short answer keeps its records beside the rows.
    expect(usePaletteStore.getState().records.get("sample-3")).toEqual(mockSnippets[2]);
  });

  it("shows the latest search's answer when the whole library's answer comes after it", async () => {
    const host = installFakeHost();
    const answers = new Map<string, (value: unknown) => void>();
    host.respond("search_snippets", (args) => new Promise((resolve) => answers.set(String(args.query), (value) => resolve({ ok: true, value }))));
    try {
      const whole = usePaletteStore.getState().loadInitialData();
      const typed = usePaletteStore.getState().setSearchQuery("git");
      answers.get("git")!([mockSnippets[0]]);
      await typed;
      answers.get("")!(mockSnippets);
      await whole;
      expect(usePaletteStore.getState().snippets).toEqual([toRow(mockSnippets[0]!)]);
      expect(usePaletteStore.getState().answeredQuery).toBe("git");
      expect(usePaletteStore.getState().isLoading).toBe(false);
    } finally {
      host.uninstall();
    }
  });

  it("a query typed back to blank shows the whole library's last answer without asking again; emptying on hide reloads", async () => {
    const host = installFakeHost();
    const answers = new Map<string, (value: unknown) => void>();
    host.respond("search_snippets", (args) => new Promise((resolve) => answers.set(String(args.query), (value) => resolve({ ok: true, value }))));
    try {
      const whole = usePaletteStore.getState().loadInitialData();
      answers.get("")!(mockSnippets);
      await whole;
      const typed = usePaletteStore.getState().setSearchQuery("git");
      await usePaletteStore.getState().setSearchQuery(" ");
      // The answer for "git" comes after the query was typed back: it is not shown.
      answers.get("git")!([mockSnippets[0]]);
      await typed;
      expect(host.posted.map((m) => m.args)).toEqual([{ query: "" }, { query: "git" }]);
      expect(usePaletteStore.getState()).toMatchObject({ searchQuery: " ", answeredQuery: " ", snippets: mockSnippets.map((snippet) => toRow(snippet)) });
      const cleared = usePaletteStore.getState().clearQuery();
      expect(host.posted.map((m) => m.args)).toEqual([{ query: "" }, { query: "git" }, { query: "" }]);
      answers.get("")!([mockSnippets[1]]);
      await cleared;
      expect(usePaletteStore.getState().snippets).toEqual([toRow(mockSnippets[1]!)]);
    } finally {
      host.uninstall();
    }
  });

  it("asks for the whole library again naming the reply its rows came from, and keeps them while it is the same", async () => {
    const host = installFakeHost();
    host.answer("search_snippets", mockSnippets);
    host.mark("search_snippets", "a1-1");
    try {
      await usePaletteStore.getState().loadInitialData();
      const first = usePaletteStore.getState().snippets;
      expect(first).toEqual(mockSnippets.map((snippet) => toRow(snippet)));
      expect(host.named).toEqual([]);

      // Unchanged: nothing read again, the very rows stay.
      await usePaletteStore.getState().clearQuery();
      await usePaletteStore.getState().loadInitialData();
      expect(host.named).toEqual(["a1-1", "a1-1"]);
      expect(usePaletteStore.getState().snippets).toBe(first);

      // Changed: the new text is read, and its mark named next time.
      host.answer("search_snippets", [mockSnippets[1]]);
      host.mark("search_snippets", "b2-2");
      await usePaletteStore.getState().loadInitialData();
      expect(usePaletteStore.getState().snippets).toEqual([toRow(mockSnippets[1]!)]);
      // A typed query names nothing.
      await usePaletteStore.getState().setSearchQuery("git");
      await usePaletteStore.getState().clearQuery();
      expect(host.named).toEqual(["a1-1", "a1-1", "a1-1", "b2-2"]);
    } finally {
      host.uninstall();
    }
  });

  it("falls back to the sample snippets when the search fails", async () => {
    const host = installFakeHost();
    host.fail("search_snippets", "Database not initialized. Call init_database first.");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await usePaletteStore.getState().search("x");
    expect(log).toHaveBeenCalledWith("Search error:", "Database not initialized. Call init_database first.");
    expect(usePaletteStore.getState().snippets).toEqual(mockSnippets.map((snippet) => toRow(snippet)));
    await usePaletteStore.getState().loadInitialData();
    expect(log).toHaveBeenCalledWith("Load initial data error:", "Database not initialized. Call init_database first.");
  });

  it("outside the desktop application searches the sample snippets by title or command", async () => {
    await usePaletteStore.getState().search("DOCKER");
    expect(usePaletteStore.getState().snippets.map((s) => s.title)).toEqual(["Docker containers"]);
    await usePaletteStore.getState().loadInitialData();
    expect(usePaletteStore.getState().snippets).toHaveLength(mockSnippets.length);
  });
});
