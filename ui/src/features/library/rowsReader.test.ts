import { describe, expect, it } from "vitest";
import { PIECES_THRESHOLD } from "./libraryRows";
import { ArrayPieces, READING_DROPPED, rowsFromReply } from "./rowsReader";

/** Every element of the array text, taken `count` at a time. */
function inPieces(text: string, count: number): unknown[] {
  const pieces = new ArrayPieces(text, text.indexOf("["));
  const elements: unknown[] = [];
  for (let piece = pieces.next(count); piece !== null; piece = pieces.next(count)) {
    elements.push(...(JSON.parse(piece) as unknown[]));
  }
  expect(pieces.end).toBe(text.lastIndexOf("]") + 1);
  return elements;
}

describe("an array's elements a few at a time", () => {
  // Texts whose strings hold what the scan must not take for structure.
  it.each([
    ["an empty array", "[]"],
    ["quotes and backslashes in strings", String.raw`[{"t":"say \"hi\""},{"t":"ends in \\"},{"t":"\\\"x\\\\"},{"t":"\\\\\\"}]`],
    ["structure inside strings", '[{"t":"a},{\\"id\\":1"},{"t":"[,]{,}"},{"t":","}]'],
    ["nested arrays and objects", '[{"v":[{"n":"a","o":["x","y"]},{"n":"b","o":[]}],"t":[]},{"v":{"a":{"b":[1,[2,[3]]]}}}]'],
    ["scalars and white space", '[ null , 1.5e3,true,\n"s" , {"a":1} ,[ ] ]'],
    ["text outside the basic plane", '[{"t":"😀 ünï \\u00e9"},{"t":"😀"}]'],
  ])("%s", (_, text) => {
    const expected = JSON.parse(text) as unknown[];
    for (const count of [1, 2, 3, 1000]) expect(inPieces(text, count)).toEqual(expected);
  });

  it("refuses an array that never closes", () => {
    const pieces = new ArrayPieces('[{"a":1},{"b":"x', 0);
    expect(() => {
      while (pieces.next(1) !== null);
    }).toThrow();
  });
});

describe("a long reply read a piece per task", () => {
  const records = Array.from({ length: 5000 }, (_, i) => ({
    id: `snip-${i}`,
    title: `item "${i}" {a}, [b]`,
    command: `echo ${i} \\ done`,
    notes: "n".repeat(100),
    isPinned: false,
    tagIds: [],
  }));
  const text = JSON.stringify({ ok: true, value: records });

  it("rejects a cut-off or trailing text as malformed", async () => {
    expect(text.length).toBeGreaterThan(PIECES_THRESHOLD);
    const malformed = "Failed to load snippets: malformed reply from the desktop host";
    await expect(rowsFromReply(text.slice(0, -20), "snippets")).rejects.toBe(malformed);
    await expect(rowsFromReply(`${text.slice(0, -1)},"more":1}`, "snippets")).rejects.toBe(malformed);
    await expect(rowsFromReply(text.replace('"snip-4500"', "snip-4500"), "snippets")).rejects.toBe(malformed);
  });

  it("stops between pieces once its answer is no longer wanted", async () => {
    let asked = 0;
    await expect(rowsFromReply(text, "snippets", () => ++asked < 2)).rejects.toBe(READING_DROPPED);
    expect(asked).toBe(2);
  });

  it("keeps the texts that look like structure", async () => {
    const rows = await rowsFromReply(text, "snippets");
    expect(rows).toHaveLength(5000);
    expect(rows[4999]).toMatchObject({ id: "snip-4999", title: 'item "4999" {a}, [b]', command: "echo 4999 \\ done" });
  });
});

describe("a long reply read in the pieces it came in", () => {
  const records = Array.from({ length: 3000 }, (_, i) => ({
    id: `snip-${i}`,
    title: `caf\u00e9 "${i}" \u{1F600} {a}, [b]`,
    command: `echo ${i} \\ done`,
    notes: "n".repeat(50),
    isPinned: i % 100 === 0,
    tagIds: i % 3 === 0 ? ["t-1", "t-2"] : [],
  }));
  const text = JSON.stringify({ ok: true, value: records });

  /** The text cut as the host cuts it: every `size` code units, never inside a character. */
  function cut(whole: string, size: number): string[] {
    const pieces: string[] = [];
    for (let start = 0; start < whole.length; ) {
      let end = Math.min(start + size, whole.length);
      if (end < whole.length && /[\uDC00-\uDFFF]/.test(whole[end]!)) end--;
      pieces.push(whole.slice(start, end));
      start = end;
    }
    return pieces;
  }

  it.each([97, 1000, 4096, 65536, 300000])("gives the rows of the whole text from pieces of %i", async (size) => {
    const pieces = cut(text, size);
    expect(pieces.length).toBeGreaterThan(1);
    const rows = await rowsFromReply(pieces, "snippets");
    expect(rows).toEqual(await rowsFromReply(text, "snippets"));
    expect(rows).toHaveLength(3000);
  });

  it.each([
    ["cut off", text.slice(0, -20)],
    ["more after the list", `${text.slice(0, -1)},"more":1}`],
    ["a record that is not JSON", text.replace('"snip-2500"', "snip-2500")],
    ["the list closed by a brace", `${text.slice(0, -2)}}}`],
  ])("refuses a reply %s", async (_, broken) => {
    await expect(rowsFromReply(cut(broken, 4096), "snippets")).rejects.toBe("Failed to load snippets: malformed reply from the desktop host");
  });

  it("answers the core's error and an empty list", async () => {
    await expect(rowsFromReply(cut(JSON.stringify({ ok: false, error: "database is locked" }), 10), "snippets")).rejects.toBe("database is locked");
    await expect(rowsFromReply(cut(JSON.stringify({ ok: true, value: [] }), 10), "snippets")).resolves.toEqual([]);
  });
});
