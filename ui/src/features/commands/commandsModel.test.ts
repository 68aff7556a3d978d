import { describe, expect, it } from "vitest";
import type { SnippetWithTags } from "../palette/types";
import { aiDescription, formVariables, generatedTitle, searchSnippets, toSuggestions } from "./commandsModel";

const snippet = (id: string, title: string, command: string, variables: SnippetWithTags["variables"] = null): SnippetWithTags => ({
  id,
  title,
  command,
  folderId: null,
  notes: null,
  isPinned: false,
  variables,
  createdAt: 0,
  updatedAt: 0,
  tagIds: [],
});

describe("search", () => {
  const list = [
    snippet("1", "List files", "ls -la"),
    snippet("2", "Disk usage", "du -sh *"),
    snippet("3", "Docker PS", "docker ps"),
    snippet("4", "Grep (any)", "grep -E 'a.b|c' *.log"),
    snippet("5", "\u0130stanbul saati", "TZ=Europe/Istanbul date"),
    snippet("6", "Temperatur in \u212a", "sensors"),
    snippet("7", "Größe", "du -h"),
  ];
  it.each([
    ["", ["1", "2", "3", "4", "5", "6", "7"]],
    ["   ", ["1", "2", "3", "4", "5", "6", "7"]],
    ["DOCKER", ["3"]],
    ["-sh", ["2"]],
    ["files", ["1"]],
    ["nothing", []],
    // Characters a pattern would read as its own are plain text.
    ["(any)", ["4"]],
    ["a.b|c", ["4"]],
    ["*", ["2", "4"]],
    ["e.b", []],
    // Lower-casing decides beyond ASCII: the dotted capital I and the Kelvin sign hold "i" and "k".
    ["i\u0307stanbul", ["5"]],
    ["in k", ["6"]],
    ["GRÖSSE", []],
    ["grö", ["7"]],
  ])("%j finds %j", (search, ids) => {
    expect(searchSnippets(list, search).map((s) => s.id)).toEqual(ids);
  });
});

describe("@ai detection", () => {
  it.each([
    ["@ai", null],
    ["@ai list big files", "list big files"],
    ["@ai ", ""],
    ["@aix", null],
    ["@AI list", null],
    [" @ai list", null],
    ["ai list", null],
  ])("%j gives %j", (text, description) => {
    expect(aiDescription(text)).toBe(description);
  });
});

describe("titles of saved snippets", () => {
  it("a generated command without explanation is called AI Generated", () => {
    expect(generatedTitle(null)).toBe("AI Generated");
    expect(generatedTitle("")).toBe("AI Generated");
    expect(generatedTitle("z".repeat(60))).toBe(`${"z".repeat(47)}...`);
  });
});

describe("variable form", () => {
  it("uses the variable list when there is one", () => {
    const variables = [{ name: "env", defaultValue: null, options: ["dev", "prod"] }];
    expect(formVariables(snippet("1", "t", "deploy ${env} ${other}", variables))).toEqual(variables);
  });
  it("gives a text field per placeholder when the snippet has no list", () => {
    expect(formVariables(snippet("1", "t", "ssh ${host} -p ${port} ${host}", null)).map((v) => v.name)).toEqual(["host", "port"]);
    expect(formVariables(snippet("1", "t", "ssh ${host}", [])).map((v) => v.options)).toEqual([[]]);
  });
});

describe("history suggestions", () => {
  it("reads the core's list and skips malformed entries", () => {
    expect(
      toSuggestions([{ command: "git status", frequency: 7, hasPipe: false, argCount: 1 }, { frequency: 3 }, null, "x"]),
    ).toEqual([{ command: "git status", frequency: 7, hasPipe: false, argCount: 1 }]);
    expect(toSuggestions({ command: "x" })).toEqual([]);
  });
});
