import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../lib/i18n";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { installFakeColorScheme } from "../test/matchMedia";
import { SnippetPanel } from "../features/commands/SnippetPanel";
import { SnippetList, type SnippetRowActions } from "../features/library/SnippetList";
import { useSnippetsStore } from "../features/library/snippetsStore";
import { PalettePage } from "../features/palette/PalettePage";
import { usePaletteStore } from "../features/palette/paletteStore";
import type { SnippetWithTags } from "../features/palette/types";
import { DEFAULT_SETTINGS } from "../features/settings/defaults";
import { useSettingsStore } from "../features/settings/settingsStore";
import { windowRange } from "./windowedRows";

const LARGE = 20_000;

function snippet(i: number): SnippetWithTags {
  const n = String(i).padStart(5, "0");
  return { id: `s-${n}`, title: `item ${n}`, command: `echo run ${n}`, folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt: 0, tagIds: [] };
}
const library = (count: number) => Array.from({ length: count }, (_, i) => snippet(i));

describe("windowRange", () => {
  const uniform = () => 10;
  // Rows 0-9 are 10 px, every later row 20 px.
  const mixed = (index: number) => (index < 10 ? 10 : 20);
  it.each([
    ["top of a long list", 1000, uniform, 0, 100, 0, { start: 0, end: 10, padTop: 0, padBottom: 9900 }],
    ["scrolled into it, with a margin", 1000, uniform, 5000, 100, 50, { start: 495, end: 515, padTop: 4950, padBottom: 4850 }],
    ["scrolled past the end", 1000, uniform, 20000, 100, 0, { start: 1000, end: 1000, padTop: 10000, padBottom: 0 }],
    ["a short list drawn whole", 5, uniform, 0, 800, 400, { start: 0, end: 5, padTop: 0, padBottom: 0 }],
    ["rows of two heights", 100, mixed, 150, 40, 0, { start: 12, end: 15, padTop: 140, padBottom: 1700 }],
    ["an empty list", 0, uniform, 0, 100, 10, { start: 0, end: 0, padTop: 0, padBottom: 0 }],
  ])("%s", (_, count, heightOf, scrollTop, viewport, margin, expected) => {
    expect(windowRange(count, heightOf, scrollTop, viewport, margin)).toEqual(expected);
  });
});

describe("windowed lists of 20,000 snippets", { timeout: 60_000 }, () => {
  let host: FakeHost;
  const initialSnippets = useSnippetsStore.getState();

  beforeEach(async () => {
    await i18n.changeLanguage("en");
    installFakeColorScheme(true);
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, language: "en" }, loaded: false });
    useSnippetsStore.setState(initialSnippets, true);
    usePaletteStore.setState({ searchQuery: "", selectedIndex: 0, isActionPanelOpen: false, selectedActionIndex: 0, snippets: [] });
    host = installFakeHost(null);
    host.answer("get_settings", { ...DEFAULT_SETTINGS, language: "en" });
    host.answer("get_tags", []);
    host.answer("get_folders", []);
    host.answer("get_snippets", library(LARGE));
    host.respond("search_snippets", (args) => {
      const words = String(args["query"]).toLowerCase().split(/\s+/).filter(Boolean);
      const rows = library(LARGE).filter((s) => words.every((w) => `${s.title} ${s.command}`.includes(w)));
      return { ok: true, value: rows };
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    host.uninstall();
  });

  const selectedTitle = () => document.querySelector(".palette__row--selected .palette__row-title")?.textContent;

  it("the palette draws a window of its rows, follows the selection down and narrows to a typed query", async () => {
    vi.useFakeTimers();
    render(<PalettePage />);
    // The whole library's reply is read a piece per task.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(screen.getByTestId("palette-count").textContent).toContain("20000");
    expect(document.querySelectorAll(".palette__row").length).toBeLessThan(100);

    for (let i = 0; i < 50; i++) fireEvent.keyDown(screen.getByTestId("palette-input"), { key: "ArrowDown" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(selectedTitle()).toBe("item 00050");
    for (let i = 0; i < 50; i++) fireEvent.keyDown(screen.getByTestId("palette-input"), { key: "ArrowDown" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    // Row 100 lies far below the first screen: it is drawn because the list scrolled to it.
    expect(selectedTitle()).toBe("item 00100");
    expect(document.querySelector(".palette__row-title")?.textContent).not.toBe("item 00000");
    expect(document.querySelectorAll(".palette__row").length).toBeLessThan(100);

    fireEvent.change(screen.getByTestId("palette-input"), { target: { value: "12345" } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect([...document.querySelectorAll(".palette__row-title")].map((row) => row.textContent)).toEqual(["item 12345"]);
    expect(selectedTitle()).toBe("item 12345");
  });

  it.each([
    ["the whole library", (rows: SnippetWithTags[]) => rows],
    ["filtered to every other row", (rows: SnippetWithTags[]) => rows.filter((_, i) => i % 2 === 1)],
    ["filtered to the last thousand", (rows: SnippetWithTags[]) => rows.slice(-1000)],
  ])("the library list scrolls to the selected row and keeps it selected in %s", (_, filter) => {
    const actions: SnippetRowActions = { onSelect: () => undefined, onTogglePin: () => undefined, onDuplicate: () => undefined, onDelete: () => undefined };
    const all = library(LARGE);
    const props = { tags: [], paletteShortcut: "CommandOrControl+Shift+P", resetKey: "all", actions, onNew: () => undefined };
    const { rerender } = render(<SnippetList {...props} rows={all} selectedId={null} />);
    expect(document.querySelectorAll(".snippet-row").length).toBeLessThan(100);

    rerender(<SnippetList {...props} rows={all} selectedId="s-19999" />);
    const selected = () => document.querySelector(".snippet-row--selected")?.getAttribute("data-snippet-id");
    expect(selected()).toBe("s-19999");

    rerender(<SnippetList {...props} rows={filter(all)} selectedId="s-19999" resetKey="filtered" />);
    expect(selected()).toBe("s-19999");
    expect(document.querySelectorAll(".snippet-row").length).toBeLessThan(100);
    expect(screen.getByTestId("snippet-count").textContent).toContain(String(filter(all).length));
  });

  it("the library list gives its drawn elements the rows scrolled into them, and a row's focus stays with that row", () => {
    const actions: SnippetRowActions = { onSelect: () => undefined, onTogglePin: () => undefined, onDuplicate: () => undefined, onDelete: () => undefined };
    const all = library(LARGE);
    const props = { rows: all, tags: [], paletteShortcut: "CommandOrControl+Shift+P", resetKey: "all", actions, onNew: () => undefined };
    const { rerender } = render(<SnippetList {...props} selectedId={null} />);
    const drawn = () => [...document.querySelectorAll<HTMLElement>(".snippet-row")];
    const [first, , third] = drawn();
    act(() => third!.focus());

    // A selection in view moves nothing: the focus stays where it was.
    rerender(<SnippetList {...props} selectedId="s-00001" />);
    expect(document.activeElement).toBe(third);

    // A jump far down: the same elements show the rows there, and the focused one lets go of the
    // focus (it belonged to the row the element showed before).
    rerender(<SnippetList {...props} selectedId="s-15000" />);
    expect(drawn()[0]).toBe(first);
    expect(first!.getAttribute("data-snippet-id")).not.toBe("s-00000");
    expect(drawn().map((row) => row.getAttribute("data-snippet-id"))).toContain("s-15000");
    expect(third!.contains(document.activeElement)).toBe(false);
    expect(document.querySelector(".snippet-row--selected")?.getAttribute("data-snippet-id")).toBe("s-15000");
  });

  it("the Commands panel draws a window of the library and narrows to a search", async () => {
    render(<SnippetPanel onClose={() => undefined} />);
    await screen.findByText("item 00000");
    expect(document.querySelectorAll(".commands-row").length).toBeLessThan(100);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "run 19999" } });
    expect([...document.querySelectorAll(".commands-row__title")].map((row) => row.textContent)).toEqual(["item 19999"]);
  });
});
