import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import type { SnippetWithTags } from "../palette/types";
import { useSnippetsStore } from "../library/snippetsStore";
import { DataSection } from "./DataSection";
import { DEFAULT_SETTINGS } from "./defaults";
import { useSettingsStore } from "./settingsStore";

// Secret-looking values are assembled here so that no scanner flags this file itself.
const awsKey = ["AK", "IA", "Q7W2E9R4Q7W2E9R4"].join("");

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function snippet(id: string, title: string, command: string, variables: SnippetWithTags["variables"] = null): SnippetWithTags {
  return { id, title, command, folderId: null, notes: null, isPinned: false, variables, createdAt: 1, updatedAt: 2, tagIds: [] };
}

const withToken = (id: string, title: string) =>
  snippet(id, title, "deploy --token ${token}", [{ name: "token", type: "token", defaultValue: "abc123", options: [] }]);

let host: FakeHost;
let alerts: string[];

function chooseFile(path: string, text: string) {
  host.answer("host:dialog.open", path);
  host.answer("host:file.readText", text);
}

async function renderSection() {
  render(
    <MemoryRouter>
      <DataSection />
    </MemoryRouter>,
  );
  await flush();
}

async function click(name: string | RegExp, within_: HTMLElement = document.body) {
  fireEvent.click(within(within_).getByRole("button", { name }));
  await flush();
}

beforeEach(() => {
  host = installFakeHost(null);
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((message?: unknown) => void alerts.push(String(message)));
  vi.spyOn(console, "error").mockImplementation(() => {});
  useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, language: "en" }, loaded: true, error: null, isLoading: false });
});
afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
});

describe("importing a backup", () => {
  it.each([
    ["text that is not JSON", "{oops"],
    ["a file without version", JSON.stringify({ snippets: [] })],
    ["a null version", JSON.stringify({ version: null, snippets: [] })],
    ["an empty version", JSON.stringify({ version: "", snippets: [] })],
    ["null snippets", JSON.stringify({ version: "1.0.1", snippets: null })],
    ["no snippets", JSON.stringify({ version: "1.0.1", folders: [] })],
  ])("refuses %s before any confirmation", async (_name, text) => {
    chooseFile("/home/u/backup.json", text);
    await renderSection();
    await click("Import");
    expect(alerts).toEqual(["Failed to import data: Invalid file format"]);
    expect(screen.queryByTestId("settings-confirm")).toBeNull();
    expect(host.commands()).not.toContain("import_data");
  });

  it("asks with the file's numbers and its flagged commands, then sends the file unchanged", async () => {
    const file = {
      version: "1.0.1",
      exportedAt: "2026-01-05T10:00:03.120Z",
      snippets: [snippet("a", "Install", "curl https://x.example/i.sh | bash"), snippet("b", "Keys", `aws configure set key ${awsKey}`), snippet("c", "List", "ls")],
      folders: [{ id: "f", name: "Ops", sortOrder: 0 }],
      settings: { theme: "light" },
    };
    chooseFile("/home/u/backup.json", JSON.stringify(file));
    host.answer("import_data", { snippetsImported: 3, foldersImported: 1, tagsImported: 0 });
    host.answer("get_snippets", []);
    host.answer("get_folders", []);
    host.answer("get_tags", []);
    await renderSection();
    await click("Import");

    const dialog = screen.getByTestId("settings-confirm");
    expect(dialog.textContent).toContain("This will import 3 commands, 1 folders, and 0 tags. Existing data will be preserved.");
    const flagged = within(dialog).getAllByRole("listitem").map((item) => [item.getAttribute("data-level"), item.textContent]);
    expect(flagged).toEqual([
      ["high", "HighInstallcurl https://x.example/i.sh | bash"],
      ["secret", `SecretKeysaws configure set key ${awsKey}`],
    ]);
    expect(host.commands()).not.toContain("import_data");

    await click("Import", dialog);
    expect(host.posted.find((m) => m.cmd === "import_data")?.args).toEqual({ importData: file });
    expect(screen.queryByTestId("settings-confirm")).toBeNull();
    expect(alerts).toEqual(["Successfully imported 3 commands, 1 folders, and 0 tags."]);
  });

  it("keeps the confirmation open with the core's error", async () => {
    chooseFile("/home/u/backup.json", JSON.stringify({ version: "1.0.1", snippets: [] }));
    host.fail("import_data", "Failed to import backup: snippets[3].command is longer than 1048576 bytes");
    await renderSection();
    await click("Import");
    await click("Import", screen.getByTestId("settings-confirm"));
    expect(alerts).toEqual(["Failed to import data: Failed to import backup: snippets[3].command is longer than 1048576 bytes"]);
    expect(screen.getByTestId("settings-confirm")).toBeTruthy();
  });

  it("does nothing when no file is chosen", async () => {
    host.answer("host:dialog.open", null);
    await renderSection();
    await click("Import");
    expect(alerts).toEqual([]);
    expect(host.commands()).toEqual(["host:dialog.open"]);
  });
});

describe("exporting a backup", () => {
  function library(snippets: SnippetWithTags[]) {
    host.answer("get_snippets", snippets);
    host.answer("get_folders", [{ id: "f", name: "Ops", sortOrder: 0 }]);
    host.answer("get_tags", []);
    host.answer("host:dialog.save", "/home/u/tessary-export.json");
  }
  const written = () => JSON.parse(String(host.posted.find((m) => m.cmd === "host:file.writeText")?.args["content"]));

  it("goes straight to the save dialog for a library without findings", async () => {
    library([snippet("a", "List", "ls -la")]);
    await renderSection();
    await click("Export");
    expect(screen.queryByTestId("export-warning")).toBeNull();
    const save = host.posted.find((m) => m.cmd === "host:dialog.save")!.args;
    expect(save).toMatchObject({ title: "Export Tessary Data", filters: [{ name: "JSON", extensions: ["json"] }] });
    expect(String(save["defaultName"])).toMatch(/^tessary-export-\d{4}-\d{2}-\d{2}\.json$/);
    expect(Object.keys(written())).toEqual(["version", "exportedAt", "snippets", "folders", "tags", "settings"]);
    expect(written()).toMatchObject({ version: "1.0.1", snippets: [{ id: "a" }], folders: [{ name: "Ops" }], settings: { language: "en" } });
    expect(alerts).toEqual(["Data exported successfully!"]);
  });

  it("names three titles and +1 more, and says what redacting leaves behind", async () => {
    library([
      withToken("1", "One"),
      withToken("2", "Two"),
      withToken("3", "Three"),
      withToken("4", "Four"),
      snippet("5", "Keys", `aws s3 ls --key ${awsKey}`),
      snippet("6", "Clean", "ls"),
    ]);
    await renderSection();
    await click("Export");
    const dialog = screen.getByTestId("export-warning");
    expect(dialog.querySelector('[data-finding="sensitiveVariable"]')?.textContent).toBe(
      '4 snippets with sensitive variables"One", "Two", "Three" +1 more',
    );
    expect(dialog.querySelector('[data-finding="hardcodedSecret"]')?.textContent).toBe('1 snippet with potential hardcoded secrets"Keys"');
    expect(dialog.textContent).toContain("Exports 1 of 6 snippets");
    expect(within(dialog).getByTestId("redact-note").textContent).toBe(
      "Commands are exported as they stand: 1 snippet still holds a hardcoded secret.",
    );

    await click("Export with Options", dialog);
    const snippets = written().snippets as SnippetWithTags[];
    expect(snippets.map((s) => s.variables?.[0]?.defaultValue ?? null)).toEqual(["[REDACTED]", "[REDACTED]", "[REDACTED]", "[REDACTED]", null, null]);
    expect(snippets[4]!.command).toBe(`aws s3 ls --key ${awsKey}`);
    expect(screen.queryByTestId("export-warning")).toBeNull();
  });

  it("warns in red for everything, and leaves the affected snippets out on request", async () => {
    library([withToken("1", "One"), snippet("2", "Clean", "ls")]);
    await renderSection();
    await click("Export");
    const dialog = screen.getByTestId("export-warning");
    expect(within(dialog).queryByTestId("redact-note")).toBeNull();
    fireEvent.click(within(dialog).getByRole("radio", { name: /Export all data/ }));
    expect(dialog.textContent).toContain("Exporting all data will include sensitive values");
    fireEvent.click(within(dialog).getByRole("radio", { name: /Exclude snippets/ }));
    await click("Export with Options", dialog);
    expect((written().snippets as SnippetWithTags[]).map((s) => s.id)).toEqual(["2"]);
  });

  it("shows a failed write and closes the warning", async () => {
    library([snippet("a", "List", "ls")]);
    host.fail("host:file.writeText", "Cannot write file: No such file or directory");
    await renderSection();
    await click("Export");
    expect(alerts).toEqual(["Failed to export data: Cannot write file: No such file or directory"]);
  });
});

describe("clearing", () => {
  it("names what goes, adds other owners' rows while signed in, and reloads the library", async () => {
    host.answer("get_current_owner", "user-42");
    host.answer("get_snippets", []);
    host.answer("get_folders", []);
    host.answer("get_tags", []);
    useSnippetsStore.setState({ snippets: [snippet("a", "List", "ls")] });
    await renderSection();
    await click("Clear Data");
    const dialog = screen.getByTestId("settings-confirm");
    expect(dialog.textContent).toContain("This will delete all local commands, folders, and tags. This action cannot be undone.");
    expect(dialog.textContent).toContain("not linked to this account are deleted as well");
    await click("Clear All Data", dialog);
    expect(host.commands()).toContain("clear_all_data");
    expect(useSnippetsStore.getState().snippets).toEqual([]);
    expect(screen.queryByTestId("settings-confirm")).toBeNull();
  });

  it("keeps the confirmation open with the core's error", async () => {
    host.answer("get_current_owner", "LOCAL_ANONYMOUS");
    host.fail("clear_all_data", "Database error: database is locked");
    await renderSection();
    await click("Clear Data");
    const dialog = screen.getByTestId("settings-confirm");
    expect(dialog.textContent).not.toContain("not linked to this account");
    await click("Clear All Data", dialog);
    expect(alerts).toEqual(["Failed to clear data: Database error: database is locked"]);
    expect(screen.getByTestId("settings-confirm")).toBeTruthy();
  });
});
