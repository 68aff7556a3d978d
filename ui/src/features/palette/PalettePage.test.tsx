import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { useToastStore } from "../../app/toastStore";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useSettingsStore } from "../settings/settingsStore";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { installFakeColorScheme } from "../../test/matchMedia";
import { PalettePage, SEARCH_DEBOUNCE_MS } from "./PalettePage";
import { SELECTION_REST_MS } from "./paletteRecord";
import { usePaletteStore } from "./paletteStore";
import type { SnippetWithTags } from "./types";

function snippet(id: string, title: string, command: string, extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return { id, title, command, folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt: 0, tagIds: [], ...extra };
}

const LIBRARY: SnippetWithTags[] = [
  snippet("s-push", "Push branch", "git push ${remote} ${branch}", {
    variables: [
      { name: "remote", defaultValue: "origin", options: [] },
      { name: "branch", options: ["main", "develop", "release"], description: "Branch to push" },
    ],
    tagIds: ["t-git"],
    folderId: "f-work",
  }),
  snippet("s-list", "List files", "ls -la", { tagIds: ["t-shell"] }),
  snippet("s-nuke", "Clean build", "rm -rf /tmp/build"),
  snippet("s-sudo", "Update packages", "sudo apt update", { isPinned: false }),
];

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function input() {
  return screen.getByTestId("palette-input") as HTMLInputElement;
}

function key(name: string, init: Partial<KeyboardEventInit> = {}) {
  fireEvent.keyDown(input(), { key: name, ...init });
}

function rowTitles() {
  return [...document.querySelectorAll(".palette__row-title")].map((el) => el.textContent);
}

function calls(host: FakeHost, cmd: string) {
  return host.posted.filter((message) => message.cmd === cmd).map((message) => message.args);
}

describe("PalettePage", () => {
  let host: FakeHost;
  let accessibility: boolean;

  beforeEach(async () => {
    vi.useFakeTimers();
    installFakeColorScheme(true);
    await i18n.changeLanguage("en");
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, language: "en" }, loaded: false });
    usePaletteStore.setState({ searchQuery: "", selectedIndex: 0, isActionPanelOpen: false, selectedActionIndex: 0, snippets: [] });
    useToastStore.getState().clearAllToasts();
    host = installFakeHost(null);
    accessibility = true;
    host.answer("get_settings", { ...DEFAULT_SETTINGS, language: "en", windowOpacity: 85 });
    host.respond("search_snippets", (args) => {
      const q = String(args["query"]).toLowerCase();
      // Fresh objects on every answer, as the real bridge gives.
      return { ok: true, value: structuredClone(LIBRARY.filter((s) => `${s.title} ${s.command}`.toLowerCase().includes(q))) };
    });
    host.answer("get_tags", [
      { id: "t-git", name: "git", color: "#f97316" },
      { id: "t-shell", name: "shell", color: null },
    ]);
    host.answer("get_folders", [{ id: "f-work", name: "Work", sortOrder: 0 }]);
    host.respond("test_accessibility_permission", () => ({ ok: true, value: accessibility }));
    host.respond("request_accessibility_permission", () => ({ ok: true, value: accessibility }));
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function mount() {
    render(<PalettePage />);
    await settle();
    host.posted.length = 0;
  }

  it("loads the library, styles the window and shows the rows with a count", async () => {
    render(<PalettePage />);
    await settle();
    expect(calls(host, "search_snippets")[0]).toEqual({ query: "" });
    expect(host.commands()).toEqual(
      expect.arrayContaining(["get_tags", "get_folders", "get_settings", "test_accessibility_permission"]),
    );
    const style = host.commands().filter((c) => ["enable_palette_style", "set_panel_style", "set_window_opacity"].includes(c));
    expect(style).toEqual(["enable_palette_style", "set_panel_style", "set_window_opacity"]);
    expect(calls(host, "enable_palette_style")[0]).toEqual({ cornerRadius: 12 });
    expect(calls(host, "set_window_opacity")[0]).toEqual({ opacity: 0.85 });
    expect(rowTitles()).toEqual(["Push branch", "List files", "Clean build", "Update packages"]);
    expect(screen.getByTestId("palette-count").textContent).toBe("4 commands");
  });

  it("searches 150 ms after the last keystroke and filters by every keyword", async () => {
    await mount();
    fireEvent.change(input(), { target: { value: "gi" } });
    await settle(100);
    fireEvent.change(input(), { target: { value: "git push" } });
    await settle(SEARCH_DEBOUNCE_MS - 1);
    expect(calls(host, "search_snippets")).toEqual([]);
    await settle(1);
    expect(calls(host, "search_snippets")).toEqual([{ query: "git push" }]);
    expect(rowTitles()).toEqual(["Push branch"]);
    expect(screen.getByTestId("palette-count").textContent).toBe("1 command");
  });

  it("Return copies the filled command, records the usage, shows the toast window and hides", async () => {
    await mount();
    key("Enter");
    await settle();
    expect(host.posted.map((m) => m.cmd)).toEqual([
      "host:clipboard.writeText",
      "record_usage",
      "show_toast",
      "hide_palette_window",
      "search_snippets",
    ]);
    expect(calls(host, "host:clipboard.writeText")[0]).toEqual({ text: "git push origin main" });
    expect(calls(host, "record_usage")[0]).toEqual({ input: { snippetId: "s-push", action: "copy" } });
    expect(calls(host, "show_toast")[0]).toEqual({ message: "Copied to clipboard!", toastType: "success" });
  });

  it("Tab edits variables: Up/Down cycle options, Tab moves on, Escape leaves editing", async () => {
    await mount();
    expect(screen.getByTestId("variable-bar").textContent).toContain("Press Tab to edit variables");
    key("Tab");
    expect(screen.getByTestId("variable-bar").textContent).toContain("remote (1/2)");
    key("ArrowDown"); // remote has no options: unchanged
    key("Tab");
    expect(screen.getByTestId("variable-bar").textContent).toContain("branch (2/2)");
    expect(screen.getByTestId("variable-bar").textContent).toContain("Branch to push");
    key("ArrowDown");
    key("ArrowDown");
    expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin release");
    expect(document.querySelector(".palette__preview mark")?.textContent).toBe("release");
    key("ArrowDown");
    expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin main");
    key("ArrowUp");
    key("Tab", { shiftKey: true });
    expect(screen.getByTestId("variable-bar").textContent).toContain("remote (1/2)");
    key("Escape");
    expect(screen.getByTestId("variable-bar").textContent).toContain("Press Tab to edit variables");
    expect(host.commands()).not.toContain("hide_palette_window");
    key("Enter", { ctrlKey: true });
    await settle();
    expect(calls(host, "paste_to_active_app")).toEqual([{ text: "git push origin release" }]);
    expect(calls(host, "record_usage")).toEqual([{ input: { snippetId: "s-push", action: "paste" } }]);
    expect(host.commands().indexOf("hide_palette_window")).toBeGreaterThan(host.commands().indexOf("record_usage"));
  });

  describe("a variable with no default and no options", () => {
    const STAGING = snippet("s-staging", "Push to staging", "git push origin ${BRANCH}:staging && gh pr checks", {
      variables: [{ name: "BRANCH", options: [], type: "text" }],
    });

    beforeEach(() => {
      host.respond("search_snippets", () => ({ ok: true, value: [structuredClone(STAGING)] }));
    });

    it.each([
      { press: "Return", ctrlKey: false, sent: "host:clipboard.writeText" },
      { press: "Control-Return", ctrlKey: true, sent: "paste_to_active_app" },
    ])("$press while it is empty copies nothing and starts editing it with the reason", async ({ ctrlKey, sent }) => {
      await mount();
      key("Enter", { ctrlKey });
      await settle();
      expect(host.posted).toEqual([]);
      expect(screen.getByTestId("variable-bar").textContent).toContain("Editing: BRANCH (1/1)");
      expect(screen.getByTestId("variable-unfilled").textContent).toBe("BRANCH has no value yet: type one, then press ↵");
      for (const character of "feat/x") key(character);
      expect(screen.queryByTestId("variable-unfilled")).toBeNull();
      expect(input().value).toBe("");
      key("Enter", { ctrlKey });
      await settle();
      expect(calls(host, sent)).toEqual([{ text: "git push origin feat/x:staging && gh pr checks" }]);
    });

    it("typing edits the value shown in the bar and the preview; Backspace takes the last character", async () => {
      await mount();
      key("Tab");
      for (const character of "main!") key(character);
      key("Backspace");
      key("v", { ctrlKey: true }); // a shortcut, not text
      expect(screen.getByTestId("variable-value").textContent).toBe("main");
      expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin main:staging && gh pr checks");
      expect(input().value).toBe("");
      expect(calls(host, "search_snippets")).toEqual([]);
      for (let i = 0; i < 4; i++) key("Backspace");
      key("Enter");
      await settle();
      expect(host.posted).toEqual([]);
      expect(screen.getByTestId("variable-unfilled")).toBeTruthy();
    });
  });

  it("a search answer that brings the same snippet again keeps the chosen values", async () => {
    await mount();
    key("Tab");
    key("Tab");
    key("ArrowDown");
    expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin develop");
    await act(async () => {
      await usePaletteStore.getState().loadInitialData();
    });
    expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin develop");
    expect(screen.getByTestId("variable-bar").textContent).toContain("branch (2/2)");
  });

  it("a search that lands while variables are edited keeps the chosen values", async () => {
    await mount();
    // This answer writes the absent fields as null, as another search path of the core does.
    host.respond("search_snippets", () => ({
      ok: true,
      value: [{ ...structuredClone(LIBRARY[0]!), variables: LIBRARY[0]!.variables!.map((v) => ({ description: null, defaultValue: null, type: null, ...v })) }],
    }));
    fireEvent.change(input(), { target: { value: "push" } });
    key("Tab");
    key("Tab");
    key("ArrowDown");
    await settle(SEARCH_DEBOUNCE_MS);
    expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin develop");
  });

  it("a critical command asks first; proceeding copies it, cancelling does nothing", async () => {
    await mount();
    key("ArrowDown");
    key("ArrowDown");
    expect(screen.getByTestId("risk-line").textContent).toContain("Delete system directory — This command may delete");
    key("Enter");
    await settle();
    expect(screen.getByRole("alertdialog").textContent).toContain("Critical Risk Warning");
    expect(screen.getByRole("alertdialog").textContent).toContain("Suggestion: Verify the target path is correct");
    expect(host.posted).toEqual([]);
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    key("Enter", { ctrlKey: true });
    await settle();
    fireEvent.click(screen.getByText("I understand, proceed"));
    await settle();
    expect(calls(host, "paste_to_active_app")).toEqual([{ text: "rm -rf /tmp/build" }]);
  });

  it("a low-risk command only shows its risk line and copies at once", async () => {
    await mount();
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown"); // stops at the last row
    expect(screen.getByTestId("risk-line").textContent).toBe("Requires admin privileges");
    key("Enter");
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(calls(host, "host:clipboard.writeText")).toEqual([{ text: "sudo apt update" }]);
  });

  describe("the whole library, held as rows", () => {
    // A library whose answer is long enough to be read a piece per task, as rows only.
    const WHOLE = [
      LIBRARY[0]!,
      ...Array.from({ length: 1500 }, (_, i) => snippet(`s-${i}`, `Item ${i}`, `echo ${i}`, { notes: "n".repeat(200) })),
    ];
    let reads: Map<string, (value: unknown) => void>;

    beforeEach(() => {
      reads = new Map();
      host.respond("search_snippets", (args) =>
        args["query"] === "" ? { ok: true, value: structuredClone(WHOLE) } : { ok: true, value: [] },
      );
      host.respond(
        "get_snippet",
        (args) =>
          new Promise((resolve) =>
            reads.set(String(args["id"]), (value) => resolve({ ok: true, value: structuredClone(value) })),
          ),
      );
    });

    it("reads the selected row's record; Return waits for it and copies the filled command", async () => {
      await mount();
      expect(screen.getByTestId("palette-count").textContent).toBe("1501 commands");
      expect(usePaletteStore.getState().records.size).toBe(0);
      expect([...reads.keys()]).toEqual(["s-push"]);
      // The row stands in until the record is in: its command, no variables yet.
      expect(screen.getByTestId("palette-preview").textContent).toBe("git push ${remote} ${branch}");
      expect(screen.queryByTestId("variable-bar")).toBeNull();
      key("Enter");
      await settle();
      expect(host.posted).toEqual([]);
      reads.get("s-push")!(LIBRARY[0]);
      await settle();
      expect(calls(host, "host:clipboard.writeText")).toEqual([{ text: "git push origin main" }]);
      expect(calls(host, "record_usage")).toEqual([{ input: { snippetId: "s-push", action: "copy" } }]);
    });

    it("reads no record while an arrow key repeats: the row it rests on is read, and Return reads at once", async () => {
      await mount();
      reads.get("s-push")!(LIBRARY[0]);
      await settle(SELECTION_REST_MS);
      host.posted.length = 0;
      key("ArrowDown"); // after a rest: read at once
      await settle();
      expect(calls(host, "get_snippet")).toEqual([{ id: "s-0" }]);
      for (let step = 0; step < 5; step++) {
        await settle(30);
        key("ArrowDown");
      }
      await settle(SELECTION_REST_MS - 1);
      expect(calls(host, "get_snippet")).toEqual([{ id: "s-0" }]);
      expect(screen.getByTestId("palette-preview").textContent).toBe("echo 5");
      await settle(1);
      expect(calls(host, "get_snippet")).toEqual([{ id: "s-0" }, { id: "s-5" }]);
      // Return on a row still moving: its record is read now, then copied.
      key("ArrowDown");
      key("ArrowDown");
      await settle();
      expect(calls(host, "get_snippet")).toEqual([{ id: "s-0" }, { id: "s-5" }, { id: "s-6" }]);
      key("Enter");
      await settle();
      expect(calls(host, "get_snippet")).toEqual([{ id: "s-0" }, { id: "s-5" }, { id: "s-6" }, { id: "s-7" }]);
      reads.get("s-7")!({ ...WHOLE[8]!, command: "echo 7 from the record" });
      await settle();
      expect(calls(host, "host:clipboard.writeText")).toEqual([{ text: "echo 7 from the record" }]);
    });

    it("a Return left waiting is dropped when the selection moves on", async () => {
      await mount();
      key("Enter");
      key("ArrowDown");
      reads.get("s-push")!(LIBRARY[0]);
      await settle(SELECTION_REST_MS);
      expect(calls(host, "get_snippet")).toEqual([{ id: "s-0" }]);
      reads.get("s-0")!(WHOLE[1]);
      await settle();
      expect(host.commands()).not.toContain("host:clipboard.writeText");
      expect(screen.getByTestId("palette-preview").textContent).toBe("echo 0");
    });

    it("a new answer keeps the selection and the chosen values while the record is read again", async () => {
      await mount();
      reads.get("s-push")!(LIBRARY[0]);
      await settle();
      key("Tab");
      key("Tab");
      key("ArrowDown");
      expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin develop");
      reads.clear();
      act(() => void usePaletteStore.getState().loadInitialData());
      await settle();
      expect(calls(host, "search_snippets")).toEqual([{ query: "" }]);
      expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin develop");
      expect(reads.has("s-push")).toBe(true);
      reads.get("s-push")!(LIBRARY[0]);
      await settle();
      expect(screen.getByTestId("palette-preview").textContent).toBe("git push origin develop");
      expect(screen.getByTestId("variable-bar").textContent).toContain("branch (2/2)");
      expect(document.querySelector(".palette__row--selected .palette__row-title")?.textContent).toBe("Push branch");
    });

    it("a double click copies the row's record, read first", async () => {
      await mount();
      reads.get("s-push")!(LIBRARY[0]);
      await settle();
      fireEvent.doubleClick(document.querySelector('[data-snippet-id="s-3"]')!);
      await settle();
      expect(host.commands()).toEqual(["get_snippet"]);
      reads.get("s-3")!({ ...WHOLE[4]!, command: "echo 3 from the record" });
      await settle();
      expect(calls(host, "host:clipboard.writeText")).toEqual([{ text: "echo 3 from the record" }]);
    });
  });

  it("the action panel's Copy copies the stored command with its placeholders", async () => {
    await mount();
    key("k", { ctrlKey: true });
    expect(screen.getByTestId("action-panel")).toBeTruthy();
    fireEvent.keyDown(window, { key: "ArrowUp" });
    fireEvent.keyDown(window, { key: "Enter" });
    await settle();
    expect(calls(host, "host:clipboard.writeText")).toEqual([{ text: "git push ${remote} ${branch}" }]);
    expect(screen.queryByTestId("action-panel")).toBeNull();
  });

  it("the action panel stops at its seven entries and Escape closes it without hiding", async () => {
    await mount();
    key("k", { metaKey: true });
    for (let i = 0; i < 10; i++) fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(document.querySelector(".palette__action--selected")?.textContent).toContain("Optimize");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("action-panel")).toBeNull();
    expect(host.commands()).not.toContain("hide_palette_window");
  });

  it("Delete asks, deletes, reloads and tells the other windows", async () => {
    await mount();
    key("k", { ctrlKey: true });
    fireEvent.click(document.querySelector('[data-action="delete"]')!);
    expect(screen.getByTestId("delete-dialog")).toBeTruthy();
    expect(host.posted).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await settle();
    expect(host.posted.map((m) => m.cmd)).toEqual(["delete_snippet", "search_snippets", "host:emit"]);
    expect(calls(host, "delete_snippet")[0]).toEqual({ id: "s-push" });
    expect(calls(host, "host:emit")[0]).toEqual({ event: "snippets-changed", payload: null });
  });

  it("Edit announces the snippet, opens the library and hides", async () => {
    await mount();
    key("k", { ctrlKey: true });
    fireEvent.click(document.querySelector('[data-action="edit"]')!);
    await settle();
    expect(host.posted.slice(0, 3)).toEqual([
      { cmd: "host:emit", args: { event: "edit-snippet", payload: { snippetId: "s-push" } } },
      { cmd: "show_library_window", args: {} },
      { cmd: "hide_palette_window", args: {} },
    ]);
  });

  it("a denied accessibility permission falls back to the clipboard without usage and marks Paste", async () => {
    await mount();
    accessibility = false;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    key("ArrowDown");
    key("Enter", { ctrlKey: true });
    await settle();
    expect(host.posted.map((m) => m.cmd)).toEqual([
      "test_accessibility_permission",
      "hide_palette_window_no_restore",
      "request_accessibility_permission",
      "host:clipboard.writeText",
      "search_snippets",
    ]);
    // The blur that the permission prompt causes does not hide or reset again.
    fireEvent.blur(window);
    expect(host.commands()).not.toContain("hide_palette_window");
    key("k", { ctrlKey: true });
    expect(screen.getByTestId("paste-warning").getAttribute("title")).toBe("Accessibility permission required");
  });

  it("a failed paste shows the error toast and hides 3.5 s later", async () => {
    await mount();
    host.fail("paste_to_active_app", "Failed to paste: no target");
    vi.spyOn(console, "error").mockImplementation(() => {});
    key("Enter", { ctrlKey: true });
    await settle();
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.message, t.duration])).toEqual([
      ["error", "Paste failed, please try again", 4000],
    ]);
    expect(host.commands()).not.toContain("record_usage");
    await settle(3499);
    expect(host.commands()).not.toContain("hide_palette_window");
    await settle(1);
    expect(host.commands()).toContain("hide_palette_window");
  });

  it("a paste that typed nothing says the text is on the clipboard and counts no paste", async () => {
    await mount();
    host.fail(
      "paste_to_active_app",
      "Not pasted: XTerm pastes the primary selection, which could not be set: busy; the text is on the clipboard",
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    key("Enter", { ctrlKey: true });
    await settle();
    expect(calls(host, "show_toast")).toEqual([
      { message: "Not pasted: the text is on the clipboard", toastType: "warning" },
    ]);
    expect(host.commands()).not.toContain("record_usage");
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it("Escape while the risk dialog is open hides the palette and drops the dialog", async () => {
    await mount();
    key("ArrowDown");
    key("ArrowDown");
    key("Enter");
    await settle();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(host.commands()).toEqual(["hide_palette_window", "search_snippets"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(host.commands()).not.toContain("host:clipboard.writeText");
  });

  it("Escape in the list hides the palette and empties the query", async () => {
    await mount();
    fireEvent.change(input(), { target: { value: "ls" } });
    await settle(SEARCH_DEBOUNCE_MS);
    host.posted.length = 0;
    key("Escape");
    await settle();
    expect(host.commands()).toEqual(["hide_palette_window", "search_snippets"]);
    expect(input().value).toBe("");
  });

  it("losing focus hides the palette; gaining it reloads the list", async () => {
    await mount();
    fireEvent.blur(window);
    await settle();
    expect(host.commands()).toEqual(["search_snippets", "hide_palette_window"]);
    host.posted.length = 0;
    fireEvent.focus(window);
    await settle();
    expect(host.commands()).toEqual(["test_accessibility_permission", "search_snippets"]);
  });

  it("the filter bar narrows by tag and folder and the count follows", async () => {
    await mount();
    fireEvent.change(input(), { target: { value: "l" } });
    await settle(SEARCH_DEBOUNCE_MS);
    expect(rowTitles()).toEqual(["List files", "Clean build"]);
    fireEvent.click(screen.getByRole("button", { name: "shell" }));
    expect(rowTitles()).toEqual(["List files"]);
    expect(screen.getByTestId("palette-count").textContent).toBe("1 command");
    fireEvent.change(input(), { target: { value: "git" } });
    await settle(SEARCH_DEBOUNCE_MS);
    // The active tag stays offered while it hides every row, so it can be released.
    expect(rowTitles()).toEqual([]);
    expect(screen.getByRole("button", { name: "shell" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "shell" }));
    expect(rowTitles()).toEqual(["Push branch"]);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "f-work" } });
    expect(rowTitles()).toEqual(["Push branch"]);
  });

  it("pinned snippets come first; Pin reloads and tells the other windows", async () => {
    await mount();
    LIBRARY[3]!.isPinned = true;
    try {
      key("k", { ctrlKey: true });
      fireEvent.click(document.querySelector('[data-action="pin"]')!);
      await settle();
      expect(host.commands()).toEqual(["toggle_snippet_pin", "search_snippets", "host:emit"]);
      expect(calls(host, "host:emit")[0]).toEqual({ event: "snippets-changed", payload: null });
      expect(rowTitles()[0]).toBe("Update packages");
    } finally {
      LIBRARY[3]!.isPinned = false;
    }
  });

  describe("AI assistant", () => {
    const chatReplies: string[] = [];

    beforeEach(() => {
      chatReplies.length = 0;
      host.respond("byok_chat", () => {
        const next = chatReplies.shift();
        return next === undefined ? { ok: false, error: "NO_API_KEY" } : { ok: true, value: next };
      });
      host.respond("update_settings", (args) => ({
        ok: true,
        value: { ...DEFAULT_SETTINGS, language: "en", ...(args["input"] as object) },
      }));
    });

    async function mountWith(settings: Partial<typeof DEFAULT_SETTINGS>) {
      host.answer("get_settings", { ...DEFAULT_SETTINGS, language: "en", aiLanguage: "en", ...settings });
      await mount();
    }

    async function type(text: string) {
      fireEvent.change(input(), { target: { value: text } });
      await settle(SEARCH_DEBOUNCE_MS);
    }

    it.each([
      ["@", true],
      ["@g", true],
      ["@gi", true],
      ["@git", false],
    ])("typing %j opens the @ menu: %s, and menu texts are never searched", async (text, opens) => {
      await mountWith({});
      await type(text);
      expect(screen.queryByTestId("at-menu") !== null).toBe(opens);
      expect(calls(host, "search_snippets")).toEqual(opens ? [] : [{ query: text }]);
    });

    it("the @ menu enters AI mode on Return and Escape empties the input", async () => {
      await mountWith({});
      await type("@");
      key("Escape");
      expect(screen.queryByTestId("at-menu")).toBeNull();
      expect(input().value).toBe("");
      expect(host.commands()).not.toContain("hide_palette_window");
      await type("@a");
      key("Enter");
      expect(screen.getByTestId("ai-badge")).toBeTruthy();
      expect(input().placeholder).toBe("Describe the command you want...");
      expect(screen.getByTestId("ai-empty").textContent).toContain("Enter a description to generate command");
      expect(screen.getByTestId("palette-count").textContent).toBe("AI Mode");
    });

    it("generates after the disclosure, remembers 'Don't show this again', and Return copies the command", async () => {
      await mountWith({ aiLanguage: "ja" });
      await type("@ai");
      fireEvent.change(input(), { target: { value: "  find big files  " } });
      key("Enter");
      expect(screen.getByTestId("ai-disclosure-data").textContent).toBe("find big files");
      expect(calls(host, "byok_chat")).toEqual([]);
      chatReplies.push('{"command":"find . -size +100M","explanation":"大きなファイルを探す"}');
      fireEvent.click(screen.getByTestId("ai-disclosure-dont-show"));
      fireEvent.click(screen.getByTestId("ai-disclosure-confirm"));
      await settle();
      expect(calls(host, "update_settings")).toEqual([{ input: { aiShowDataDisclosure: false } }]);
      const [chat] = calls(host, "byok_chat");
      expect(chat).toMatchObject({ provider: "anthropic", temperature: 0.3 });
      expect(chat).not.toHaveProperty("model");
      expect((chat!["messages"] as { content: string }[])[0]!.content).toContain("Generate a command for: find big files\n");
      expect((chat!["messages"] as { content: string }[])[0]!.content).toContain("must be written in 日本語");
      expect(screen.getByTestId("ai-command").textContent).toBe("find . -size +100M");
      host.posted.length = 0;
      key("Enter");
      await settle();
      expect(calls(host, "host:clipboard.writeText")).toEqual([{ text: "find . -size +100M" }]);
      expect(host.commands()).toEqual(expect.arrayContaining(["show_toast", "hide_palette_window"]));
    });

    it("shows the missing-key text, Escape discards it, then Escape and Backspace leave AI mode", async () => {
      await mountWith({ aiShowDataDisclosure: false });
      await type("@ai ");
      fireEvent.change(input(), { target: { value: "list ports" } });
      key("Enter");
      await settle();
      expect(screen.getByTestId("ai-error").textContent).toContain(
        "No API key configured. Add one in Settings → AI to use AI features.",
      );
      key("Escape");
      expect(screen.getByTestId("ai-empty")).toBeTruthy();
      key("Escape");
      expect(screen.queryByTestId("ai-badge")).toBeNull();
      await type("@ai");
      key("Backspace");
      expect(screen.queryByTestId("ai-badge")).toBeNull();
      expect(host.commands()).not.toContain("hide_palette_window");
    });

    it("refuses to generate while AI features are off", async () => {
      await mountWith({ aiEnabled: false, aiShowDataDisclosure: false });
      await type("@ai");
      fireEvent.change(input(), { target: { value: "list ports" } });
      key("Enter");
      await settle();
      expect(calls(host, "byok_chat")).toEqual([]);
      expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(["AI features are disabled. Enable in Settings."]);
    });

    it("asks before sending a description that looks like it holds a secret, even with the disclosure off", async () => {
      await mountWith({ aiShowDataDisclosure: false });
      await type("@ai");
      const secret = ["ghp", "_", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"].join("");
      fireEvent.change(input(), { target: { value: `clone with token ${secret}` } });
      key("Enter");
      expect(screen.getByTestId("ai-disclosure-secrets")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await settle();
      expect(calls(host, "byok_chat")).toEqual([]);
      expect(screen.queryByTestId("ai-disclosure-dialog")).toBeNull();
    });

    it("Ctrl+S saves the result to the library with a title cut at 50 characters", async () => {
      await mountWith({ aiShowDataDisclosure: false });
      await type("@ai");
      fireEvent.change(input(), { target: { value: "disk usage" } });
      chatReplies.push(JSON.stringify({ command: "du -sh *", explanation: "x".repeat(60) }));
      key("Enter");
      await settle();
      key("s", { ctrlKey: true });
      await settle();
      expect(calls(host, "create_snippet")).toEqual([
        { input: { title: `${"x".repeat(50)}...`, command: "du -sh *", notes: "x".repeat(60) } },
      ]);
    });

    it("Explain from the action panel asks in the chosen language and shows the breakdown", async () => {
      await mountWith({ aiShowDataDisclosure: false });
      localStorage.setItem("tessary_ai_explain_language", "en");
      key("ArrowDown");
      key("k", { ctrlKey: true });
      for (let i = 0; i < 5; i++) fireEvent.keyDown(window, { key: "ArrowDown" });
      expect(screen.getByTestId("ai-language-row")).toBeTruthy();
      fireEvent.keyDown(window, { key: "ArrowLeft" });
      expect(localStorage.getItem("tessary_ai_explain_language")).toBe("ko");
      chatReplies.push('{"explanation":"목록","breakdown":[{"part":"-la","meaning":"모두 길게"}]}');
      fireEvent.keyDown(window, { key: "Enter" });
      await settle();
      const [chat] = calls(host, "byok_chat");
      expect((chat!["messages"] as { content: string }[])[0]!.content).toBe(
        'Explain this command: ls -la\n\nIMPORTANT: Respond in 한국어. The "explanation" and all "meaning" values in the breakdown must be written in 한국어.',
      );
      expect(screen.getByTestId("ai-explanation").textContent).toBe("목록");
      expect(screen.getByTestId("ai-breakdown").textContent).toContain("모두 길게");
    });

    it("Optimize then Replace Original updates the snippet, reloads and announces it", async () => {
      await mountWith({ aiShowDataDisclosure: false });
      key("ArrowDown");
      key("k", { ctrlKey: true });
      for (let i = 0; i < 6; i++) fireEvent.keyDown(window, { key: "ArrowDown" });
      chatReplies.push('{"optimizedCommand":"ls -lA","changes":["-A"],"explanation":"hides . and .."}');
      fireEvent.keyDown(window, { key: "Enter" });
      await settle();
      expect(screen.getByTestId("ai-optimized-command").textContent).toBe("ls -lA");
      host.posted.length = 0;
      fireEvent.click(screen.getByTestId("ai-replace"));
      await settle();
      expect(calls(host, "update_snippet")).toEqual([{ id: "s-list", input: { command: "ls -lA" } }]);
      expect(host.commands()).toEqual(["update_snippet", "search_snippets", "host:emit"]);
      expect(screen.queryByTestId("ai-result-dialog")).toBeNull();
    });
  });
});
