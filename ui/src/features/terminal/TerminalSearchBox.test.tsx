import { act, fireEvent, render, screen } from "@testing-library/react";
import { SearchAddon } from "@xterm/addon-search";
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import i18n from "../../lib/i18n";
import { TerminalSearchBox } from "./TerminalSearchBox";

// The page has media queries; the test document lacks them and the terminal asks for its pixel ratio.
beforeAll(() => {
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  })) as typeof window.matchMedia;
});

let terminal: Terminal | null = null;
afterEach(() => {
  terminal?.dispose();
  terminal = null;
});

/** A real terminal with its search add-on, `cols` wide, that has drawn `output`. */
async function searchBox(cols: number, output: string) {
  terminal = new Terminal({ cols, rows: 8, scrollback: 100, allowProposedApi: true });
  const search = new SearchAddon();
  terminal.loadAddon(search);
  const host = document.createElement("div");
  document.body.append(host);
  terminal.open(host);
  await new Promise<void>((done) => terminal!.write(output, done));
  render(<TerminalSearchBox search={search} terminal={terminal} onClose={() => {}} />);
  return terminal;
}

const field = () => screen.getByRole("textbox", { name: i18n.t("terminal:search.placeholder") });
const label = () => screen.getByRole("search").querySelector(".terminal-search__count")?.textContent;
const position = (index: number, count: number) => i18n.t("terminal:search.position", { index, count });

// A real terminal starts slowly on a busy machine: a generous limit, never a measure.
describe("terminal search box", { timeout: 30_000 }, () => {
  it("counts and selects a match that runs across a soft-wrapped row", async () => {
    const shown = await searchBox(10, "abcdefgHELLOworld\r\n");
    act(() => fireEvent.change(field(), { target: { value: "hellowo" } }));
    expect(label()).toBe(position(1, 1));
    expect(shown.getSelection()).toBe("HELLOwo");
    expect((screen.getByRole("button", { name: i18n.t("terminal:search.next") }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("numbers the selected match as next and previous move over wrapped and unwrapped ones", async () => {
    // Four matches: one filling a row, then three that each run across a row end.
    const shown = await searchBox(6, "needle\r\nxxxxNEEDLE\r\nxxxxxNeedle--needle\r\n");
    act(() => fireEvent.change(field(), { target: { value: "needle" } }));
    expect(label()).toBe(position(4, 4));
    const seen: string[] = [];
    for (let step = 0; step < 4; step++) {
      act(() => fireEvent.keyDown(field(), { key: "Enter" }));
      seen.push(`${label()} ${shown.getSelection()}`);
    }
    expect(seen).toEqual([`${position(1, 4)} needle`, `${position(2, 4)} NEEDLE`, `${position(3, 4)} Needle`, `${position(4, 4)} needle`]);
    act(() => fireEvent.keyDown(field(), { key: "Enter", shiftKey: true }));
    expect(label()).toBe(position(3, 4));
  });

  it("does not join lines across a hard line break", async () => {
    await searchBox(10, "abcdefgHEL\r\nLOworld\r\n");
    act(() => fireEvent.change(field(), { target: { value: "hello" } }));
    expect(label()).toBe(i18n.t("terminal:search.noResults"));
    expect((screen.getByRole("button", { name: i18n.t("terminal:search.next") }) as HTMLButtonElement).disabled).toBe(true);
  });
});
