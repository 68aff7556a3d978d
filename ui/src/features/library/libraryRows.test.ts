import { describe, expect, it } from "vitest";
import { inListOrder, visibleSnippets } from "./libraryModel";
import { PIECES_THRESHOLD, readReplyRows, ROWS_PER_PIECE, type SnippetRow } from "./libraryRows";
import { rowsFromReply } from "./rowsReader";

/** A core record of `get_snippets` with every field, as the host's reply carries it. */
function record(i: number, extra: Record<string, unknown> = {}) {
  return {
    id: `snip-${i}`,
    title: `item ${i}`,
    command: `echo run ${i} --flag`,
    folderId: i % 7 === 0 ? "f-1" : null,
    notes: `notes of item ${i} `.repeat(4),
    isPinned: i < 3,
    variables: i % 5 === 0 ? [{ name: "path", defaultValue: "/", options: ["/", "/tmp"] }] : null,
    createdAt: 1000 - i,
    updatedAt: 2000 - i,
    tagIds: i % 3 === 0 ? ["tag-1", "tag-2"] : [],
    ...extra,
  };
}

const reply = (value: unknown) => JSON.stringify({ ok: true, value });

describe("reading a reply into list rows", () => {
  it("keeps the fields the lists show, in the answer's order, with absent ones as the list expects", () => {
    const text = reply([record(0), { id: "bare" }]);
    const reading = readReplyRows(text, "snippets");
    expect(reading).toEqual({
      ok: true,
      rows: [
        { id: "snip-0", title: "item 0", command: "echo run 0 --flag", folderId: "f-1", isPinned: true, updatedAt: 2000, tagIds: ["tag-1", "tag-2"] },
        { id: "bare", title: "", command: "", folderId: null, isPinned: false, updatedAt: 0, tagIds: [] },
      ],
    });
  });

  it.each([
    ["the core's error", JSON.stringify({ ok: false, error: "database is locked" }), "database is locked"],
    ["a reply that is not JSON", "{\"ok\": tr", "Failed to load snippets: malformed reply from the desktop host"],
    ["an envelope without ok", JSON.stringify({ value: [] }), "Failed to load snippets: malformed reply from the desktop host"],
    ["an answer that is not a list", reply({ id: "x" }), "Failed to load snippets: unexpected answer"],
  ])("answers %s as its text", async (_, text, error) => {
    expect(readReplyRows(text, "snippets")).toEqual({ ok: false, error });
    await expect(rowsFromReply(text, "snippets")).rejects.toBe(error);
  });

  it("reads a reply too long for one go between tasks, with the same rows as at once", async () => {
    const records = Array.from({ length: ROWS_PER_PIECE + 3000 }, (_, i) => record(i));
    const text = reply(records);
    expect(text.length).toBeGreaterThan(PIECES_THRESHOLD);
    const rows = await rowsFromReply(text, "snippets");
    const once = readReplyRows(text, "snippets");
    expect(once.ok && rows).toEqual(once.ok && once.rows);
    expect(rows).toHaveLength(ROWS_PER_PIECE + 3000);
    expect(rows.find((row) => row.id === "snip-2999")).toEqual({ id: "snip-2999", title: "item 2999", command: "echo run 2999 --flag", folderId: null, isPinned: false, updatedAt: -999, tagIds: [] });
  });
});

describe("reading an answer again", () => {
  const count = ROWS_PER_PIECE + 1000;
  const records = Array.from({ length: count }, (_, i) => record(i));

  /** The rows of `next` read after `records`, both in pieces, with which of them were kept. */
  async function readAgain(next: ReturnType<typeof record>[]) {
    const earlier = await rowsFromReply(reply(records), "snippets");
    const rows = await rowsFromReply(reply(next), "snippets", undefined, earlier);
    const byId = new Map(earlier.map((row) => [row.id, row]));
    const fresh = rows.filter((row) => byId.get(row.id) !== row).map((row) => row.id);
    expect(rows).toEqual((readReplyRows(reply(next), "snippets") as { rows: SnippetRow[] }).rows);
    return fresh;
  }

  it.each([
    ["the same answer", () => records, []],
    // A snippet just used moves to the top: the records before its old place move down one.
    ["a record moved to the top", () => [records[4500]!, ...records.slice(0, 4500), ...records.slice(4501)], ["snip-4500"]],
    ["a record gone", () => records.filter((_, i) => i !== 10), []],
    ["a record new at the top", () => [record(-1), ...records], ["snip--1"]],
    [
      "changed texts, pin, tags and folder",
      () => records.map((r, i) => (i === 7 ? { ...r, title: "new" } : i === 8 ? { ...r, isPinned: !r.isPinned } : i === 9 ? { ...r, tagIds: ["tag-9"] } : i === 14 ? { ...r, folderId: null } : r)),
      ["snip-7", "snip-8", "snip-9", "snip-14"],
    ],
    // Whatever is kept, the rows are those of the new answer (checked in readAgain).
    ["an answer in another order", () => [...records].reverse(), null],
  ])("keeps the earlier rows of the unchanged records: %s", async (_, next, fresh) => {
    const made = await readAgain(next());
    if (fresh !== null) expect(made).toEqual(fresh);
  });
});

// ----- order of the library list

function row(id: string, updatedAt: number, isPinned = false): SnippetRow {
  return { id, title: id, command: "", folderId: null, isPinned, updatedAt, tagIds: [] };
}

const byListOrder = (a: SnippetRow, b: SnippetRow) => Number(b.isPinned) - Number(a.isPinned) || b.updatedAt - a.updatedAt;

/** A small deterministic random source, so a failing case can be run again. */
function random(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

describe("the list's order without a sort of the whole list", () => {
  const ordered = (n: number) => [...Array.from({ length: 5 }, (_, i) => row(`p${i}`, 900 - i, true)), ...Array.from({ length: n }, (_, i) => row(`r${i}`, 800 - i))];

  it.each([
    ["in order already", (rows: SnippetRow[]) => rows],
    ["a new snippet put first", (rows: SnippetRow[]) => [row("new", 5000), ...rows]],
    ["a snippet pinned in the middle", (rows: SnippetRow[]) => rows.map((r) => (r.id === "r40" ? { ...r, isPinned: true } : r))],
    ["a snippet unpinned", (rows: SnippetRow[]) => rows.map((r) => (r.id === "p2" ? { ...r, isPinned: false } : r))],
    ["a snippet edited now", (rows: SnippetRow[]) => rows.map((r) => (r.id === "r70" ? { ...r, updatedAt: 4000 } : r))],
    ["an old snippet put first", (rows: SnippetRow[]) => [row("old", -5), ...rows]],
    ["equal times around strays", (rows: SnippetRow[]) => [row("x1", 790), row("x2", 790), ...rows, row("x3", 790)]],
    ["reversed", (rows: SnippetRow[]) => [...rows].reverse()],
  ])("%s gives what a stable sort gives", (_, change) => {
    const rows = change(ordered(100));
    expect(inListOrder(rows).map((r) => r.id)).toEqual([...rows].sort(byListOrder).map((r) => r.id));
  });

  it("matches a stable sort for lists disturbed at random", () => {
    const next = random(7);
    for (let round = 0; round < 200; round++) {
      const rows = ordered(60).map((r) => (next() < 0.1 ? { ...r, updatedAt: Math.floor(next() * 20) * 50, isPinned: next() < 0.2 } : r));
      expect(inListOrder(rows).map((r) => r.id)).toEqual([...rows].sort(byListOrder).map((r) => r.id));
    }
  });

  it("keeps the 20 latest for recent among many, newest first and ties in their order", () => {
    const next = random(11);
    const rows = Array.from({ length: 500 }, (_, i) => row(`s${i}`, Math.floor(next() * 60), next() < 0.05));
    const expected = [...rows].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, 20).sort(byListOrder);
    expect(visibleSnippets(rows, "recent", []).map((r) => r.id)).toEqual(expected.map((r) => r.id));
  });
});
