import { describe, expect, it } from "vitest";
import {
  arrowRepeatExtra,
  commandNoticeText,
  parseCommandReport,
  parsePromptMark,
  parseWorkingDirectory,
  protectReportSeparators,
  shellQuote,
  splitEscapeTail,
  stripShiftControls,
} from "./shellText";
import { droppedPaths } from "./drops";

describe("shellQuote", () => {
  it.each([
    ["/usr/local/bin", "/usr/local/bin"],
    ["user@host:/a=b_c-d.e", "user@host:/a=b_c-d.e"],
    ["~/x", "'~/x'"],
    ["/tmp/with blank.png", "'/tmp/with blank.png'"],
    ["it's", "'it'\\''s'"],
    ["", "''"],
    ["$(rm -rf ~)", "'$(rm -rf ~)'"],
  ])("%j -> %j", (text, expected) => {
    expect(shellQuote(text)).toBe(expected);
  });
});

describe("shell-integration sequences", () => {
  it.each([
    ["file://host/home/me/my%20project", "/home/me/my project"],
    ["file:///tmp", "/tmp"],
    ["https://example.com/x", null],
    ["not a url", null],
  ])("OSC 7 %j -> %j", (text, expected) => {
    expect(parseWorkingDirectory(text)).toBe(expected);
  });

  it.each([
    ["A", { type: "prompt-start" }],
    ["C", { type: "output-start" }],
    ["D;2", { type: "command-end", exitCode: 2 }],
    ["D", { type: "command-end" }],
    ["D;x", { type: "command-end" }],
    ["B", null],
    ["", null],
  ])("OSC 133 %j", (text, expected) => {
    expect(parsePromptMark(text)).toEqual(expected);
  });

  it.each([
    ["make\u001f0\u001f45\u001f/src", { command: "make", exitCode: 0, duration: 45, cwd: "/src" }],
    ["make\u001f0\u001f45", null],
    ["make\u001fx\u001f45\u001f/src", null],
    ["make\u001f1\u001fsoon\u001f/src", null],
  ])("OSC 9001 %j", (text, expected) => {
    expect(parseCommandReport(text)).toEqual(expected);
  });

  it("keeps a report's separators through the widget, and only a report's", () => {
    const output = "a\u001fb\u001b]9001;ls\u001f0\u001f1\u001f/tmp\u0007\u001b]0;x\u001fy\u0007";
    const kept = protectReportSeparators(output);
    expect(kept).toBe("a\u001fb\u001b]9001;ls\ue01f0\ue01f1\ue01f/tmp\u0007\u001b]0;x\u001fy\u0007");
    expect(parseCommandReport("ls\ue01f0\ue01f1\ue01f/tmp")).toEqual({ command: "ls", exitCode: 0, duration: 1, cwd: "/tmp" });
  });

  it("words a command notice with at most 60 characters of the command", () => {
    const report = { command: "x".repeat(70), exitCode: 1, duration: 45, cwd: "/" };
    expect(commandNoticeText(report, "completed", "failed")).toBe(`${"x".repeat(60)} failed (45s)`);
  });
});

describe("escape tail held back between frames", () => {
  it.each([
    ["plain text", "hello", ["hello", ""]],
    ["a lone ESC", "abc\u001b", ["abc", "\u001b"]],
    ["a CSI in its parameters", "abc\u001b[1;3", ["abc", "\u001b[1;3"]],
    ["a finished CSI", "abc\u001b[1;31m", ["abc\u001b[1;31m", ""]],
    ["an unterminated title", "out\u001b]0;my ti", ["out", "\u001b]0;my ti"]],
    ["a terminated title", "out\u001b]0;title\u0007rest", ["out\u001b]0;title\u0007rest", ""]],
  ])("%s", (_name, text, expected) => {
    expect(splitEscapeTail(text)).toEqual(expected);
  });

  it("joins a held title with the next chunk into one finished sequence", () => {
    const [first, held] = splitEscapeTail("a\u001b]0;ti");
    const [second, rest] = splitEscapeTail(held + "tle\u0007b");
    expect(first + second).toBe("a\u001b]0;title\u0007b");
    expect(rest).toBe("");
  });

  it("drops shift-out and shift-in", () => {
    expect(stripShiftControls("a\u000eb\u000fc")).toBe("abc");
  });
});

describe("held arrows", () => {
  it.each([
    [0, 0],
    [400, 0],
    [599, 0],
    [1000, 3],
    [1400, 5],
    [5000, 5],
  ])("after %d ms: %d extra", (held, extra) => {
    expect(arrowRepeatExtra(held)).toBe(extra);
  });
});

describe("dropped files", () => {
  it.each([
    [{ paths: ["/tmp/a b.txt", "/home/me/c"] }, ["/tmp/a b.txt", "/home/me/c"]],
    [{ paths: ["/x", 3, "", null] }, ["/x"]],
    [{ paths: "/x" }, []],
    [null, []],
    ["/x", []],
  ])("the paths of %j", (payload, paths) => {
    expect(droppedPaths(payload)).toEqual(paths);
  });
});
