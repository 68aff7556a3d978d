import { describe, expect, it } from "vitest";
import {
  cycleOption,
  extractVariableNames,
  fillVariables,
  hasVariables,
  initialVariableValues,
  isSensitiveType,
  maskValue,
  syncVariables,
} from "./variables";
import type { SnippetVariable } from "./types";

describe("extractVariableNames", () => {
  it.each([
    ["git push origin ${branch}", ["branch"]],
    ["a ${X} ${Y} ${X}", ["X", "Y"]],
    ["${name} ${Name} ${_x1}", ["name", "Name", "_x1"]],
    ["$name ${1abc} ${a-b} ${} ${ a}", []],
    ["${a}${b}", ["a", "b"]],
    ["", []],
  ])("%j -> %j", (text, names) => {
    expect(extractVariableNames(text)).toEqual(names);
  });
});

describe("hasVariables", () => {
  it("answers the same for a text however many texts were tested before", () => {
    const answers = [];
    for (let i = 0; i < 4; i++) {
      answers.push(hasVariables("echo ${a}"));
      hasVariables("x ${b} ${c}");
    }
    expect(answers).toEqual([true, true, true, true]);
    expect(hasVariables("echo $HOME")).toBe(false);
  });
});

describe("fillVariables", () => {
  it.each([
    ["git push origin ${branch}", { branch: "main" }, "git push origin main"],
    ["git push origin ${branch}", {}, "git push origin ${branch}"],
    ["git push origin ${branch}", { branch: "" }, "git push origin "],
    ["${a} ${b} ${a}", { a: "1" }, "1 ${b} 1"],
    ["echo ${x}", { x: "$& ${y}" }, "echo $& ${y}"],
    ["${toString}", {}, "${toString}"],
  ])("%j with %j -> %j", (text, values, expected) => {
    expect(fillVariables(text, values)).toBe(expected);
  });
});

describe("initialVariableValues", () => {
  it("takes the default, else the first option, else empty text", () => {
    const variables: SnippetVariable[] = [
      { name: "a", defaultValue: "dflt", options: ["x"] },
      { name: "b", defaultValue: "", options: ["first", "second"] },
      { name: "c", options: [] },
      { name: "d", defaultValue: null, options: [] },
    ];
    expect(initialVariableValues(variables)).toEqual({ a: "dflt", b: "first", c: "", d: "" });
    expect(initialVariableValues(undefined)).toEqual({});
  });
});

describe("syncVariables", () => {
  it("keeps existing records whole, adds new names and drops vanished ones", () => {
    const existing: SnippetVariable[] = [
      { name: "Y", type: "token", description: "d", defaultValue: "v", options: ["o"] },
      { name: "gone", options: [] },
    ];
    expect(syncVariables("a ${X} ${Y} ${X}", existing)).toEqual([
      { name: "X", options: [] },
      { name: "Y", type: "token", description: "d", defaultValue: "v", options: ["o"] },
    ]);
  });
});

describe("cycleOption", () => {
  const variable: SnippetVariable = { name: "v", options: ["a", "b", "c"] };
  it.each([
    ["c", 1, "a"],
    ["a", -1, "c"],
    ["a", 1, "b"],
    ["zzz", 1, "a"],
    ["zzz", -1, "a"],
  ] as const)("from %j by %i gives %j", (current, direction, expected) => {
    expect(cycleOption(variable, current, direction)).toBe(expected);
  });

  it("keeps the value when there are no options", () => {
    expect(cycleOption({ name: "v", options: [] }, "typed", 1)).toBe("typed");
  });
});

describe("maskValue", () => {
  it.each([
    ["", 3, ""],
    ["abc", 3, "•••"],
    ["123456789", 3, "••••••••"],
    ["0123456789", 3, "012•••789"],
    ["abcdefghijklmnop", 4, "abcd•••mnop"],
    ["abcdefghijk", 4, "••••••••"],
  ] as const)("%j keeping %i -> %j", (value, keep, expected) => {
    expect(maskValue(value, keep)).toBe(expected);
  });
});

describe("isSensitiveType", () => {
  it.each([
    ["password", true],
    ["token", true],
    ["apiKey", true],
    ["secret", true],
    ["text", false],
    [undefined, false],
  ] as const)("%s -> %s", (type, expected) => {
    expect(isSensitiveType(type)).toBe(expected);
  });
});
