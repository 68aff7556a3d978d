import { describe, expect, it } from "vitest";
import { OFFICIAL_PACKS, OFFICIAL_PACK_CONTENTS } from "./officialPacks";
import {
  buildPackFile,
  formatPackVersion,
  importFlags,
  isValidPackFile,
  normalizePackMeta,
  packFileName,
  serializePackFile,
} from "./packFile";
import { filterPacks, packFromFileText } from "./PackStoreView";

// Secret-looking values are assembled here so that no scanner flags this file itself.
const githubToken = ["gh", "p_", "aB3dE5gH7jK9".repeat(3)].join("");

const validPack = () => ({
  format: "tessary-pack",
  formatVersion: 1,
  meta: { name: "Ops", description: "", exportedAt: "2026-01-05T10:00:03.120Z", appVersion: "1.16.0" },
  content: {
    folders: [{ localId: "f1", name: "Ops", sortOrder: 0 }],
    tags: [{ localId: "t1", name: "ops", color: null }],
    snippets: [
      { localId: "s1", title: "Disk", command: "df -h", folderLocalId: "f1", tagLocalIds: ["t1"], notes: null, isPinned: false, variables: null },
      { localId: "s2", title: "Loose", command: "uptime", tagLocalIds: [] },
    ],
  },
});

type Pack = ReturnType<typeof validPack>;

describe("pack file names", () => {
  it.each([
    ["a/b:c", "a_b_c.tessary-pack.json"],
    ['  x\\y*z?"<>| ', 'x_y_z_____.tessary-pack.json'],
    ["/:* ?", "pack.tessary-pack.json"],
    ["   ", "pack.tessary-pack.json"],
    ["  Git Essentials  ", "Git Essentials.tessary-pack.json"],
    ["部署 / 發布", "部署 _ 發布.tessary-pack.json"],
  ])("%j gives %j", (name, expected) => {
    expect(packFileName(name)).toBe(expected);
  });
});

describe("isValidPackFile", () => {
  it.each<[string, (pack: Pack) => unknown, boolean]>([
    ["a file as exported", (p) => p, true],
    ["format version 2 with a valid structure", (p) => ({ ...p, formatVersion: 2 }), true],
    ["another format", (p) => ({ ...p, format: "other-pack" }), false],
    ["no meta.name", (p) => ({ ...p, meta: { description: "" } }), false],
    ["content without tags", (p) => ({ ...p, content: { folders: p.content.folders, snippets: p.content.snippets } }), false],
    ["a folder without a name", (p) => ({ ...p, content: { ...p.content, folders: [{ localId: "f1" }] } }), false],
    ["a snippet in a folder the pack lacks", (p) => withSnippet(p, { folderLocalId: "f9" }), false],
    ["a snippet whose folderLocalId is null", (p) => withSnippet(p, { folderLocalId: null }), false],
    ["a snippet with an unknown tag", (p) => withSnippet(p, { tagLocalIds: ["t1", "t2"] }), false],
    ["a snippet without tagLocalIds", (p) => withSnippet(p, { tagLocalIds: undefined }), false],
    ["a snippet whose command is not text", (p) => withSnippet(p, { command: 7 }), false],
    ["an array", () => [], false],
    ["null", () => null, false],
  ])("%s: %s", (_name, make, expected) => {
    expect(isValidPackFile(make(validPack()))).toBe(expected);
  });

  it("accepts every built-in pack and the file its export would write", () => {
    for (const meta of OFFICIAL_PACKS) {
      const content = OFFICIAL_PACK_CONTENTS[meta.slug];
      expect(content, meta.slug).toBeDefined();
      const file = JSON.parse(serializePackFile(buildPackFile(meta.name, content, "1.16.0")));
      expect(isValidPackFile(file), meta.slug).toBe(true);
    }
    expect(OFFICIAL_PACKS.map((pack) => OFFICIAL_PACK_CONTENTS[pack.slug]!.snippets.length)).toEqual([12, 10, 10, 8, 10, 10]);
  });
});

function withSnippet(pack: Pack, change: Record<string, unknown>) {
  const [first, ...rest] = pack.content.snippets;
  const changed: Record<string, unknown> = { ...first, ...change };
  for (const key of Object.keys(change)) if (change[key] === undefined) delete changed[key];
  return { ...pack, content: { ...pack.content, snippets: [changed, ...rest] } };
}

describe("pack file contents", () => {
  it("writes two-space JSON with the format, the folder name, the time and the version", () => {
    const text = serializePackFile(buildPackFile("Ops", { folders: [], snippets: [], tags: [] }, "", new Date(Date.UTC(2026, 0, 5, 10, 0, 3, 120))));
    expect(text.split("\n").slice(0, 4)).toEqual(['{', '  "format": "tessary-pack",', '  "formatVersion": 1,', '  "meta": {']);
    expect(JSON.parse(text).meta).toEqual({ name: "Ops", description: "", exportedAt: "2026-01-05T10:00:03.120Z", appVersion: "0.0.0" });
  });

  it("reads a chosen file into an imported pack, and refuses what is not a pack", () => {
    const pack = packFromFileText(JSON.stringify({ ...validPack(), meta: { ...validPack().meta, description: "Mine" } }));
    expect(pack?.meta).toMatchObject({ name: "Ops", description: "Mine", author: { type: "user", name: "Imported" }, category: "custom" });
    expect(packFromFileText(JSON.stringify(validPack()))?.meta.description).toBeUndefined();
    expect(packFromFileText('{"format": "tessary-pack"}')).toBeNull();
    expect(() => packFromFileText("{not json")).toThrow();
  });
});

describe("normalizePackMeta", () => {
  const now = new Date(Date.UTC(2026, 5, 1));
  it.each<[string, Parameters<typeof normalizePackMeta>[0], Record<string, unknown>]>([
    ["nothing given", {}, {
      id: "", slug: "", name: "Untitled Pack", category: "custom", tags: [], author: { type: "user", name: "Unknown" },
      version: { major: 1, minor: 0, patch: 0 }, visibility: "unlisted", createdAt: now.toISOString(), updatedAt: now.toISOString(),
    }],
    ["what is given is kept", { name: "Mine", category: "cloud", tags: ["aws"], version: { major: 2, minor: 3, patch: 4 }, createdAt: "2024-01-01T00:00:00Z" },
      { name: "Mine", category: "cloud", tags: ["aws"], version: { major: 2, minor: 3, patch: 4 }, createdAt: "2024-01-01T00:00:00Z", updatedAt: now.toISOString() }],
  ])("%s", (_name, partial, expected) => {
    expect(normalizePackMeta(partial, now)).toMatchObject(expected);
  });

  it("writes versions as major.minor.patch", () => {
    expect(formatPackVersion({ major: 10, minor: 0, patch: 7 })).toBe("10.0.7");
  });
});

describe("the store's search", () => {
  it.each([
    ["k8s", "all", ["Kubernetes Commands"]],
    ["DOCKER", "all", ["Docker Basics"]],
    ["", "containers", ["Docker Basics", "Kubernetes Commands"]],
    ["git", "database", []],
    ["terminal commands", "all", ["macOS Productivity"]],
  ])("%j in %s finds %j", (query, category, names) => {
    expect(filterPacks(OFFICIAL_PACKS, query, category).map((pack) => pack.name)).toEqual(names);
  });
});

describe("import flags", () => {
  it("lists every risky or secret-holding snippet of the whole file, past the five previewed", () => {
    const clean = Array.from({ length: 6 }, (_, i) => ({ localId: `c${i}`, title: `Clean ${i}`, command: `echo ${i}` }));
    const snippets = [
      ...clean,
      { localId: "r", title: "Installer", command: "curl -fsSL https://example.com/install.sh | sh" },
      { localId: "s", title: "Token", command: `gh auth login --with-token ${githubToken}` },
      { localId: "w", title: "Wipe", command: "rm -rf ~/" },
    ];
    expect(importFlags(snippets)).toEqual([
      { title: "Installer", command: "curl -fsSL https://example.com/install.sh | sh", level: "high" },
      { title: "Token", command: `gh auth login --with-token ${githubToken}`, level: "secret" },
      { title: "Wipe", command: "rm -rf ~/", level: "critical" },
    ]);
  });

  it("lists nothing for a clean file", () => {
    expect(importFlags(validPack().content.snippets)).toEqual([]);
    expect(importFlags(OFFICIAL_PACK_CONTENTS["git-essentials"]!.snippets)).toEqual([]);
  });
});
