import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useToastStore } from "../../app/toastStore";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useSnippetsStore } from "../library/snippetsStore";
import type { SnippetWithTags } from "../palette/types";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useSettingsStore } from "../settings/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { SnippetPanel } from "./SnippetPanel";

function snippet(id: string, command: string, variables: SnippetWithTags["variables"] = null): SnippetWithTags {
  return { id, title: id, command, folderId: null, notes: null, isPinned: false, variables, createdAt: 0, updatedAt: 0, tagIds: [] };
}

const LIBRARY = [
  snippet("Greet", "echo hello ${name}", [{ name: "name", defaultValue: "world", options: [] }]),
  snippet("Ssh", "ssh ${host}"),
  snippet("Nuke", "rm -rf ~/scratch"),
  snippet("List", "ls -la"),
];
const initialSnippets = useSnippetsStore.getState();
const initialTerminal = useTerminalStore.getState();
const writes = (host: FakeHost) => host.posted.filter((m) => m.cmd === "write_to_terminal").map((m) => m.args.data);
const row = (title: string) => screen.getByText(title).closest("li") as HTMLElement;

describe("SnippetPanel", { timeout: 20_000 }, () => {
  let host: FakeHost;

  beforeEach(async () => {
    await i18n.changeLanguage("en");
    useSnippetsStore.setState(initialSnippets, true);
    useToastStore.getState().clearAllToasts();
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, aiEnabled: true, aiShowDataDisclosure: false } });
    useTerminalStore.setState({ ...initialTerminal, sessions: [{ id: "s1" } as never], activeSessionId: "s1", tabs: [], activeTabId: null });
    host = installFakeHost();
    host.answer("get_snippets", LIBRARY);
    host.respond("get_snippet", (args) => {
      const stored = LIBRARY.find((s) => s.id === args.id);
      return stored ? { ok: true, value: stored } : { ok: false, error: `Snippet not found: ${String(args.id)}` };
    });
    host.answer("get_folders", []);
    host.answer("get_tags", []);
    render(<SnippetPanel onClose={() => undefined} />);
    await screen.findByText("Greet");
  });
  afterEach(() => {
    useTerminalStore.setState(initialTerminal, true);
    host.uninstall();
  });

  it("loads the library only after its first frame, not while the workspace is being drawn", async () => {
    const posted = host.posted.length;
    const { unmount } = render(<SnippetPanel onClose={() => undefined} />);
    expect(host.posted.slice(posted).map((m) => m.cmd)).toEqual([]);
    await act(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300))));
    expect(host.posted.slice(posted).map((m) => m.cmd)).toContain("get_snippets");
    unmount();
  });

  it("shows a snippet made or deleted in another window once \"snippets-changed\" arrives", async () => {
    host.answer("get_snippets", [snippet("Made in the palette", "uname -a"), ...LIBRARY.slice(1)]);
    await act(async () => host.emitToPage("snippets-changed", null));
    await screen.findByText("Made in the palette");
    expect(screen.queryByText("Greet")).toBeNull();
  });

  it("runs a plain snippet and a filled variable form into the active session", async () => {
    await act(async () => fireEvent.click(screen.getByText("List")));
    await act(async () => fireEvent.click(screen.getByText("Greet")));
    const form = screen.getByTestId("commands-form");
    expect(within(form).getByRole("textbox")).toHaveProperty("value", "world");
    fireEvent.change(within(form).getByRole("textbox"), { target: { value: "tessary" } });
    await act(async () => fireEvent.click(within(form).getByRole("button", { name: /Run/ })));
    expect(writes(host)).toEqual(["ls -la\n", "echo hello tessary\n"]);
    expect(screen.queryByTestId("commands-form")).toBeNull();
  });

  it("a placeholder without a variable list gets a field; a second click closes the form", async () => {
    await act(async () => fireEvent.click(screen.getByText("Ssh")));
    const form = screen.getByTestId("commands-form");
    expect(within(form).getByPlaceholderText("host")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Ssh")));
    expect(screen.queryByTestId("commands-form")).toBeNull();
  });

  it("a dangerous command asks first and Cancel writes nothing", async () => {
    await act(async () => fireEvent.click(screen.getByText("Nuke")));
    expect(screen.getByTestId("risk-dialog")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId("risk-dialog")));
    expect(writes(host)).toEqual([]);
    await act(async () => fireEvent.click(screen.getByText("Nuke")));
    const confirm = within(screen.getByTestId("risk-dialog")).getAllByRole("button").at(-1)!;
    await act(async () => fireEvent.click(confirm));
    expect(writes(host)).toEqual(["rm -rf ~/scratch\n"]);
  });

  it.each([
    { keys: ["@", "a", "i", "x"], search: "@aix", description: null },
    { keys: ["@", "a", "i", " ", "x"], search: null, description: "x" },
    { keys: ["@", "a", "i", "Enter"], search: null, description: "" },
    { keys: ["@", "a", "i", "Enter", "l", "s"], search: null, description: "ls" },
    { keys: ["@", "a", "x", "Enter"], search: "@ax", description: null },
  ])("typed key by key, $keys leaves search $search and AI description $description", ({ keys, search, description }) => {
    for (const key of keys) {
      const field = (screen.queryByPlaceholderText("Search commands... (@ for AI)") ??
        screen.getByPlaceholderText("Describe the command...")) as HTMLInputElement;
      if (key === "Enter") fireEvent.keyDown(field, { key });
      else fireEvent.change(field, { target: { value: field.value + key } });
    }
    const searchField = screen.queryByPlaceholderText("Search commands... (@ for AI)") as HTMLInputElement | null;
    const aiField = screen.queryByPlaceholderText("Describe the command...") as HTMLInputElement | null;
    expect(searchField?.value ?? null).toBe(search);
    expect(aiField?.value ?? null).toBe(description);
  });

  it("@ai switches mode; the model's error shows with Retry and nothing runs", async () => {
    host.fail("byok_chat", "NO_API_KEY");
    fireEvent.change(screen.getByPlaceholderText("Search commands... (@ for AI)"), { target: { value: "@ai list big files" } });
    const field = screen.getByPlaceholderText("Describe the command...") as HTMLInputElement;
    expect(field.value).toBe("list big files");
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    const area = await screen.findByTestId("commands-ai");
    await within(area).findByRole("button", { name: "Retry" });
    expect(area.textContent).toContain("No API key configured. Add one in Settings → AI to use AI features.");
    expect(writes(host)).toEqual([]);
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Describe the command..."), { key: "Backspace" });
    expect(screen.getByPlaceholderText("Search commands... (@ for AI)")).toBeTruthy();
  });

  it("Explain with AI off shows the disabled text with Retry in the row", async () => {
    act(() => useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, aiEnabled: false } }));
    await act(async () => fireEvent.click(within(row("List")).getByRole("button", { name: "Explain" })));
    expect(within(row("List")).getByRole("alert").textContent).toContain("AI features are disabled. Enable in Settings.");
  });

  it("history suggestions list the core's lines and save one as a snippet with a short title", async () => {
    const long = `grep -rn something ${"x".repeat(50)}`;
    host.answer("analyze_shell_history", [{ command: long, frequency: 5, hasPipe: true, argCount: 3 }]);
    host.respond("create_snippet", (args) => ({ ok: true, value: { ...snippet("new", long), ...(args.input as object) } }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Analyze History" })));
    const list = screen.getByTestId("commands-suggestions");
    expect(list.textContent).toContain("5x | pipe");
    await act(async () => fireEvent.click(within(list).getByRole("button", { name: "Save as Snippet" })));
    expect(host.posted.find((m) => m.cmd === "create_snippet")!.args).toMatchObject({ input: { title: `${long.slice(0, 47)}...`, command: long, tagIds: [] } });
    expect(screen.getByRole("button", { name: "Hide Suggestions" })).toBeTruthy();
  });
});
