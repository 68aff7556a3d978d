import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToastStore } from "../../app/toastStore";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import type { SnippetWithTags } from "../palette/types";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useSettingsStore } from "../settings/settingsStore";
import { LibraryPage } from "./LibraryPage";
import { loadLibraryOnce, useSnippetsStore } from "./snippetsStore";
import { registerTerminalTarget } from "./terminalTarget";

function snippet(id: string, extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return { id, title: id, command: `echo ${id}`, folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt: 0, tagIds: [], ...extra };
}

const LIBRARY = [
  snippet("Deploy", { command: "deploy --prod", folderId: "f-work", isPinned: true, updatedAt: 5, tagIds: ["t-ops"], notes: "old notes" }),
  snippet("Status", { command: "git status", updatedAt: 9 }),
  snippet("Nuke", { command: "rm -rf /tmp/build", updatedAt: 1 }),
];

const initialStore = useSnippetsStore.getState();
const calls = (host: FakeHost, cmd: string) => host.posted.filter((m) => m.cmd === cmd).map((m) => m.args);
const rowTitles = () => [...document.querySelectorAll(".snippet-row__name")].map((el) => el.textContent);
const row = (title: string) => document.querySelector(`[data-snippet-id="${title}"]`) as HTMLElement;

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}

async function renderPage() {
  render(
    <MemoryRouter initialEntries={["/library"]}>
      <Routes>
        <Route path="/library" element={<LibraryPage />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  await screen.findByTestId("snippet-list");
}

// The first render loads the Markdown renderer; a loaded machine needs more than the default 5 s.
describe("LibraryPage", { timeout: 20_000 }, () => {
  let host: FakeHost;

  beforeEach(async () => {
    await i18n.changeLanguage("en");
    useSnippetsStore.setState(initialStore, true);
    useToastStore.getState().clearAllToasts();
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, aiShowDataDisclosure: false } });
    host = installFakeHost();
    host.answer("get_snippets", LIBRARY);
    host.respond("get_snippet", (args) => {
      const stored = LIBRARY.find((s) => s.id === args.id);
      return stored ? { ok: true, value: stored } : { ok: false, error: `Snippet not found: ${String(args.id)}` };
    });
    host.answer("get_folders", [{ id: "f-work", name: "Work", sortOrder: 0 }]);
    host.answer("get_tags", [{ id: "t-ops", name: "ops", color: "sky" }]);
    host.respond("update_snippet", (args) => {
      const stored = LIBRARY.find((s) => s.id === args.id)!;
      return { ok: true, value: { ...stored, ...(args.input as object) } };
    });
  });
  afterEach(() => host.uninstall());

  it("lists pinned first, then newest; a folder view shows only its snippets", async () => {
    await renderPage();
    expect(rowTitles()).toEqual(["Deploy", "Status", "Nuke"]);
    expect(screen.getByTestId("snippet-count").textContent).toBe("3 commands");
    host.answer("get_snippets", [LIBRARY[0]]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Work" })));
    expect(calls(host, "get_snippets").at(-1)).toEqual({ folderId: "f-work" });
    expect(rowTitles()).toEqual(["Deploy"]);
  });

  it("counts every row of a large library, draws a few, and opens the selected one's full record", async () => {
    const many = Array.from({ length: 5000 }, (_, i) =>
      snippet(`s${i}`, { updatedAt: 10_000 - i, notes: `notes ${i}`, variables: [{ name: "v", defaultValue: `${i}`, options: [] }] }),
    );
    host.answer("get_snippets", many);
    host.respond("get_snippet", (args) => ({ ok: true, value: many.find((s) => s.id === args.id) }));
    await renderPage();
    expect(screen.getByTestId("snippet-count").textContent).toBe("5000 commands");
    const drawn = document.querySelectorAll(".snippet-row").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);
    // The list holds rows without notes or variables; the editor gets them from the core.
    expect(useSnippetsStore.getState().snippets[3]).not.toHaveProperty("notes");
    fireEvent.click(row("s3"));
    expect((await screen.findByTestId("editor-notes") as HTMLTextAreaElement).value).toBe("notes 3");
    expect(calls(host, "get_snippet")).toEqual([{ id: "s3" }]);
    expect(row("s3").getAttribute("aria-selected")).toBe("true");
    // A reload keeps the selection and the count.
    await act(async () => host.emitToPage("snippets-changed", null));
    expect(row("s3").getAttribute("aria-selected")).toBe("true");
    expect(screen.getByTestId("snippet-count").textContent).toBe("5000 commands");
    expect((screen.getByTestId("editor-notes") as HTMLTextAreaElement).value).toBe("notes 3");
  });

  it("joins the whole library's load already on its way instead of asking again", async () => {
    let answer: (() => void) | null = null;
    host.respond("get_snippets", () => new Promise((resolve) => (answer = () => resolve({ ok: true, value: LIBRARY }))));
    const panelLoad = loadLibraryOnce(); // the Commands panel's load at start
    render(
      <MemoryRouter initialEntries={["/library"]}>
        <Routes>
          <Route path="/library" element={<LibraryPage />} />
        </Routes>
      </MemoryRouter>,
    );
    await act(async () => {
      answer!();
      await panelLoad;
    });
    await screen.findByTestId("snippet-list");
    expect(rowTitles()).toEqual(["Deploy", "Status", "Nuke"]);
    expect(calls(host, "get_snippets")).toEqual([{}]);
  });

  it("duplicates a pinned snippet as an unpinned copy and selects it", async () => {
    host.respond("create_snippet", (args) => ({ ok: true, value: { ...snippet("copy-id"), ...(args.input as object), isPinned: false } }));
    await renderPage();
    fireEvent.pointerEnter(row("Deploy"));
    await act(async () => fireEvent.click(within(row("Deploy")).getByRole("button", { name: "Duplicate" })));
    expect(calls(host, "create_snippet")).toEqual([
      { input: { title: "Deploy (copy)", command: "deploy --prod", folderId: "f-work", tagIds: ["t-ops"], notes: "old notes", variables: [] } },
    ]);
    expect((screen.getByTestId("editor-title") as HTMLInputElement).value).toBe("Deploy (copy)");
  });

  it("shows the core's text when saving fails and keeps the editor with its input", async () => {
    host.fail("update_snippet", "database is locked");
    await renderPage();
    fireEvent.click(row("Status"));
    fireEvent.change(await screen.findByTestId("editor-title"), { target: { value: "Status (edited)" } });
    await act(async () => fireEvent.click(screen.getByTestId("editor-save")));
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([["error", "database is locked"]]);
    expect((screen.getByTestId("editor-title") as HTMLInputElement).value).toBe("Status (edited)");
    expect(rowTitles()).toEqual(["Deploy", "Status", "Nuke"]);
  });

  it("switches to all with search and tags cleared when edit-snippet names a hidden snippet", async () => {
    await renderPage();
    host.answer("search_snippets", [LIBRARY[0]]);
    vi.useFakeTimers();
    try {
      fireEvent.change(screen.getByTestId("library-search"), { target: { value: "deploy" } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
    } finally {
      vi.useRealTimers();
    }
    fireEvent.click(screen.getByRole("button", { name: "ops" }));
    expect(rowTitles()).toEqual(["Deploy"]);
    await act(async () => host.emitToPage("edit-snippet", { snippetId: "Nuke" }));
    expect(useSnippetsStore.getState().activeTagIds).toEqual([]);
    expect((screen.getByTestId("library-search") as HTMLInputElement).value).toBe("");
    expect(rowTitles()).toEqual(["Deploy", "Status", "Nuke"]);
    expect((screen.getByTestId("editor-command") as HTMLTextAreaElement).value).toBe("rm -rf /tmp/build");
  });

  it("explains through the disclosure, then appends the explanation to the notes", async () => {
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, aiShowDataDisclosure: true, aiProvider: "anthropic" } });
    host.answer("byok_chat", JSON.stringify({ explanation: "Deploys", breakdown: [{ part: "--prod", meaning: "production" }] }));
    await renderPage();
    fireEvent.click(row("Deploy"));
    fireEvent.click(await screen.findByTestId("editor-explain"));
    expect(screen.getByTestId("ai-disclosure-provider").textContent).toContain("Anthropic");
    expect(calls(host, "byok_chat")).toEqual([]);
    await act(async () => fireEvent.click(screen.getByTestId("ai-disclosure-confirm")));
    expect(screen.getByTestId("ai-explanation").textContent).toBe("Deploys");
    fireEvent.click(screen.getByRole("button", { name: "Save to Notes" }));
    const dialog = screen.getByTestId("save-to-notes-dialog");
    expect(within(dialog).getByText("old notes")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Append to Existing" })));
    expect(calls(host, "update_snippet")).toEqual([{ id: "Deploy", input: { notes: "old notes\n\n---\n\nDeploys\n\n• --prod - production" } }]);
    expect(screen.queryByTestId("ai-result-dialog")).toBeNull();
    expect((screen.getByTestId("editor-notes") as HTMLTextAreaElement).value).toBe("old notes\n\n---\n\nDeploys\n\n• --prod - production");
  });

  it("asks before running a risky command in the terminal, then writes it with a line feed", async () => {
    const run = vi.fn(async (_text: string) => {});
    const unregister = registerTerminalTarget({ run });
    try {
      await renderPage();
      fireEvent.pointerEnter(row("Nuke"));
      fireEvent.click(within(row("Nuke")).getByRole("button", { name: "Run in Terminal" }));
      const dialog = screen.getByRole("alertdialog");
      expect(dialog.textContent).toContain("Delete system directory");
      expect(run).not.toHaveBeenCalled();
      await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "I understand, proceed" })));
      expect(run).toHaveBeenCalledWith("rm -rf /tmp/build\n");
      expect(screen.getByTestId("where").textContent).toBe("/");
    } finally {
      unregister();
    }
  });

  it("hides Run in Terminal while no terminal is registered", async () => {
    await renderPage();
    fireEvent.pointerEnter(row("Status"));
    expect(within(row("Status")).getByRole("button", { name: "Duplicate" })).toBeTruthy();
    expect(within(row("Status")).queryByRole("button", { name: "Run in Terminal" })).toBeNull();
  });

  it("draws a row's actions while the pointer is over it or the focus is in it", async () => {
    await renderPage();
    const duplicate = () => within(row("Status")).queryByRole("button", { name: "Duplicate" });
    expect(duplicate()).toBeNull();
    fireEvent.pointerEnter(row("Status"));
    expect(duplicate()).not.toBeNull();
    fireEvent.pointerLeave(row("Status"));
    expect(duplicate()).toBeNull();

    // By keyboard: the row, then its buttons, keep them; focus elsewhere drops them.
    act(() => row("Status").focus());
    expect(duplicate()).not.toBeNull();
    act(() => duplicate()!.focus());
    expect(document.activeElement).toBe(duplicate());
    fireEvent.pointerEnter(row("Status"));
    fireEvent.pointerLeave(row("Status"));
    expect(document.activeElement).toBe(duplicate());
    act(() => row("Deploy").focus());
    expect(duplicate()).toBeNull();
    expect(within(row("Deploy")).queryByRole("button", { name: "Duplicate" })).not.toBeNull();
  });

  it("deletes a folder and its commands after asking with the count", async () => {
    host.answer("get_folder_snippet_count", 2);
    await renderPage();
    fireEvent.contextMenu(screen.getByRole("button", { name: "Work" }));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Delete" })));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("Contains 2 commands");
    expect(document.activeElement?.textContent).toBe("Cancel");
    host.answer("get_snippets", [LIBRARY[0], snippet("Unloaded", { folderId: "f-work" })]);
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Delete folder and all commands" })));
    expect(calls(host, "delete_snippet")).toEqual([{ id: "Deploy" }, { id: "Unloaded" }]);
    expect(calls(host, "delete_folder")).toEqual([{ id: "f-work" }]);
  });

  it("swallows Backspace outside text fields only", async () => {
    await renderPage();
    const outside = new KeyboardEvent("keydown", { key: "Backspace", bubbles: true, cancelable: true });
    document.body.dispatchEvent(outside);
    expect(outside.defaultPrevented).toBe(true);
    const inField = new KeyboardEvent("keydown", { key: "Backspace", bubbles: true, cancelable: true });
    screen.getByTestId("library-search").dispatchEvent(inField);
    expect(inField.defaultPrevented).toBe(false);
  });
});
