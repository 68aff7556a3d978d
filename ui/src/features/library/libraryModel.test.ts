import { describe, expect, it } from "vitest";
import type { SnippetWithTags } from "../palette/types";
import { appendNotes, notesFromExplanation, RECENT_LIMIT, shortcutCaps, tagHue, visibleSnippets } from "./libraryModel";

function snippet(id: string, updatedAt: number, extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return { id, title: id, command: `echo ${id}`, folderId: null, notes: null, isPinned: false, variables: null, createdAt: 0, updatedAt, tagIds: [], ...extra };
}

const LIBRARY = [
  snippet("a", 10, { folderId: "f1", tagIds: ["t1"] }),
  snippet("b", 30, { folderId: "f1", isPinned: true }),
  snippet("c", 20, { tagIds: ["t2"] }),
  snippet("d", 40, { folderId: "f2", tagIds: ["t1", "t2"] }),
  snippet("e", 5, { isPinned: true, tagIds: ["t2"] }),
];

describe("the list rules", () => {
  it.each([
    ["all", [], ["b", "e", "d", "c", "a"]],
    [null, [], ["b", "e", "d", "c", "a"]],
    ["pinned", [], ["b", "e"]],
    ["recent", [], ["b", "e", "d", "c", "a"]],
    ["f1", [], ["b", "a"]],
    ["f2", [], ["d"]],
    ["all", ["t1"], ["d", "a"]],
    ["all", ["t1", "t2"], ["e", "d", "c", "a"]],
    ["pinned", ["t2"], ["e"]],
    ["f1", ["t2"], []],
    ["no-such-folder", [], []],
  ] as const)("view %s with tags %j shows %j", (view, tags, expected) => {
    expect(visibleSnippets(LIBRARY, view, tags).map((s) => s.id)).toEqual(expected);
  });

  it("keeps the 20 latest for recent, pinned ones first", () => {
    const many = Array.from({ length: 30 }, (_, i) => snippet(`s${i}`, i, { isPinned: i === 12 }));
    const rows = visibleSnippets(many, "recent", []).map((s) => s.id);
    expect(rows).toHaveLength(RECENT_LIMIT);
    expect(rows[0]).toBe("s12");
    expect(rows.slice(1)).toEqual(Array.from({ length: 20 }, (_, i) => `s${29 - i}`).filter((id) => id !== "s12"));
    // A pinned but old snippet is not among the recent ones.
    const oldPin = visibleSnippets([...many, snippet("old", -1, { isPinned: true })], "recent", []);
    expect(oldPin.map((s) => s.id)).not.toContain("old");
  });
});

describe("tag chip colours", () => {
  it.each([
    ["lime", "lime"],
    ["emerald", "emerald"],
    ["blue", "blue"],
    ["#22c55e", "grey"],
    ["Lime", "grey"],
    ["", "grey"],
    [null, "grey"],
  ])("%s shows %s", (color, hue) => {
    expect(tagHue(color)).toBe(hue);
  });
});

describe("the palette shortcut as key caps", () => {
  it.each([
    ["CommandOrControl+Shift+P", ["Ctrl", "Shift", "P"]],
    ["Control+Alt+Space", ["Ctrl", "Alt", "Space"]],
    ["Control++", ["Ctrl", "+"]],
    ["", []],
  ])("%s", (shortcut, caps) => {
    expect(shortcutCaps(shortcut)).toEqual(caps);
  });
});

describe("Save to Notes texts", () => {
  it("writes the breakdown as bulleted lines under the explanation", () => {
    const notes = notesFromExplanation({
      explanation: "Lists files",
      breakdown: [
        { part: "ls", meaning: "list" },
        { part: "-la", meaning: "all, long" },
      ],
    });
    expect(notes).toBe("Lists files\n\n• ls - list\n• -la - all, long");
  });

  it("is the explanation alone without a breakdown", () => {
    expect(notesFromExplanation({ explanation: "Just text", breakdown: [] })).toBe("Just text");
  });

  it("appends under a rule", () => {
    expect(appendNotes("old", "new")).toBe("old\n\n---\n\nnew");
  });
});
