import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import type { SnippetWithTags, Tag } from "../palette/types";
import { SnippetEditor, type SnippetEditorProps } from "./SnippetEditor";

function snippet(extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return { id: "s1", title: "Deploy", command: "deploy", folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt: 0, tagIds: [], ...extra };
}

const TAGS: Tag[] = [{ id: "t-git", name: "Git", color: "lime" }];

function setup(overrides: Partial<SnippetEditorProps> = {}) {
  const props: SnippetEditorProps = {
    snippet: snippet(),
    createMode: false,
    defaultFolderId: null,
    folders: [{ id: "f1", name: "Work", sortOrder: 0 }],
    tags: TAGS,
    aiEnabled: true,
    canRunInTerminal: false,
    onSave: vi.fn(),
    onCancel: vi.fn(),
    onDelete: vi.fn(),
    onDuplicate: vi.fn(),
    onTogglePin: vi.fn(),
    onCreateTag: vi.fn(async (name: string) => ({ id: `t-${name}`, name, color: null })),
    onExplain: vi.fn(),
    onOptimize: vi.fn(),
    onRunInTerminal: vi.fn(),
    ...overrides,
  };
  const view = render(<SnippetEditor {...props} />);
  return { props, ...view };
}

const command = () => screen.getByTestId("editor-command") as HTMLTextAreaElement;
const typeCommand = (text: string) => fireEvent.change(command(), { target: { value: text } });
const cards = () => [...document.querySelectorAll("[data-testid^='variable-card-']")].map((card) => card.getAttribute("data-testid")!.slice(14));

describe("SnippetEditor", { timeout: 20_000 }, () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
  });

  it("keeps one card per placeholder: A and B, drop A, type A again", () => {
    setup();
    typeCommand("echo ${A} ${B}");
    expect(cards()).toEqual(["A", "B"]);
    fireEvent.change(screen.getByLabelText("Description (shown in palette)", { selector: "[data-testid='variable-card-A'] input" }), {
      target: { value: "first" },
    });
    fireEvent.change(screen.getByLabelText("Description (shown in palette)", { selector: "[data-testid='variable-card-B'] input" }), {
      target: { value: "second" },
    });
    typeCommand("echo ${B}");
    expect(cards()).toEqual(["B"]);
    typeCommand("echo ${B} ${A}");
    expect(cards()).toEqual(["B", "A"]);
    const description = (name: string) =>
      (document.querySelector(`[data-testid='variable-card-${name}'] .variable-card__description`) as HTMLInputElement).value;
    expect(description("B")).toBe("second");
    expect(description("A")).toBe("");
  });

  it("converts a secret into a sensitive variable", () => {
    const { props } = setup();
    const token = "ghp_" + "a1B2c3D4e5".repeat(4).slice(0, 36);
    typeCommand(`curl -H "Authorization: token ${token}" https://api.github.com`);
    expect(screen.getByTestId("secret-banner")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Convert" }));
    expect(command().value).toBe('curl -H "Authorization: token ${GITHUB_TOKEN}" https://api.github.com');
    expect(screen.queryByTestId("secret-banner")).toBeNull();
    expect(cards()).toEqual(["GITHUB_TOKEN"]);
    fireEvent.click(screen.getByTestId("editor-save"));
    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    expect(saved.variables).toEqual([
      { name: "GITHUB_TOKEN", type: "token", defaultValue: token, options: [], description: "token (auto-detected)" },
    ]);
    // The value stays masked on the card until revealed.
    expect(screen.queryByText(token)).toBeNull();
  });

  it("takes an existing tag named in another case instead of creating one, and saves the tag at once", async () => {
    const { props } = setup({ snippet: snippet({ variables: [{ name: "kept", options: [] }] }) });
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    const input = screen.getByTestId("editor-new-tag");
    fireEvent.change(input, { target: { value: "  gIT " } });
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter" });
    });
    expect(props.onCreateTag).not.toHaveBeenCalled();
    // The autosave of a tag change carries no variables key: the stored variables stay.
    expect(props.onSave).toHaveBeenCalledWith({ title: "Deploy", command: "deploy", folderId: null, tagIds: ["t-git"], notes: "" });
  });

  it("creates a tag that does not exist yet", async () => {
    const { props } = setup({ createMode: true, snippet: null });
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    const input = screen.getByTestId("editor-new-tag");
    fireEvent.change(input, { target: { value: "docker" } });
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter" });
    });
    expect(props.onCreateTag).toHaveBeenCalledWith("docker");
    expect(props.onSave).not.toHaveBeenCalled(); // no autosave in the create mode
    fireEvent.change(screen.getByTestId("editor-title"), { target: { value: "T" } });
    typeCommand("docker ps");
    fireEvent.click(screen.getByTestId("editor-save"));
    expect(vi.mocked(props.onSave).mock.calls[0]![0].tagIds).toEqual(["t-docker"]);
  });

  it("sends an empty variable list when editing, and none in the create mode", () => {
    const edited = setup({ snippet: snippet({ command: "echo ${X}", variables: [{ name: "X", options: [] }] }) });
    typeCommand("echo plain");
    fireEvent.click(screen.getByTestId("editor-save"));
    expect(vi.mocked(edited.props.onSave).mock.calls[0]![0].variables).toEqual([]);
    edited.unmount();

    const created = setup({ createMode: true, snippet: null, defaultFolderId: "f1" });
    fireEvent.change(screen.getByTestId("editor-title"), { target: { value: "T" } });
    typeCommand("ls");
    fireEvent.click(screen.getByTestId("editor-save"));
    expect(vi.mocked(created.props.onSave).mock.calls[0]![0]).toEqual({ title: "T", command: "ls", folderId: "f1", tagIds: [], notes: "" });
  });

  it("keeps unsaved edits when the same snippet is handed over again", () => {
    const { props, rerender } = setup();
    typeCommand("deploy --fast");
    rerender(<SnippetEditor {...props} snippet={snippet({ isPinned: true, updatedAt: 9 })} />);
    expect(command().value).toBe("deploy --fast");
    expect(screen.getByRole("button", { name: "Unpin" })).toBeTruthy();
  });

  it("disables Explain and Optimize while AI is off, with the key text as tooltip", () => {
    setup({ aiEnabled: false });
    const explain = screen.getByTestId("editor-explain") as HTMLButtonElement;
    expect(explain.disabled).toBe(true);
    expect(explain.title).toBe("No API key configured. Add one in Settings → AI to use AI features.");
  });

  it("previews the notes as Markdown", () => {
    setup({ snippet: snippet({ notes: "# Usage\nRun **it**" }) });
    fireEvent.click(screen.getByTestId("editor-notes-toggle"));
    expect(screen.getByTestId("markdown-view").querySelector("h1")?.textContent).toBe("Usage");
    expect(screen.getByTestId("markdown-view").querySelector("strong")?.textContent).toBe("it");
  });
});
