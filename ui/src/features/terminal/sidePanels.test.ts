import { describe, expect, it } from "vitest";
import { draggedWidth, fittedWidth, panelSpec, readOpenPanel, readPanelWidth } from "./sidePanels";
import { keyAction, zoomedFontSize } from "./keys";

const files = panelSpec("files");

describe("side panel widths", () => {
  it.each([
    [null, 560],
    ["50", 560],
    ["901", 560],
    ["abc", 560],
    ["700", 700],
  ])("stored %j reads as %d", (stored, width) => {
    expect(readPanelWidth(files, stored)).toBe(width);
  });

  it("cannot drag the files panel wider than the room of a 1000-pixel window", () => {
    expect(draggedWidth(files, 400, 600, 0, 1000)).toBe(480);
    expect(draggedWidth(files, 560, 600, 700, 1600)).toBe(460 < files.min ? files.min : 460);
  });

  it("shrinks to the room when the window narrows, never below the minimum", () => {
    expect(fittedWidth(files, 800, 1200)).toBe(680);
    expect(fittedWidth(files, 800, 900)).toBe(800);
    expect(fittedWidth(files, 500, 1200)).toBe(500);
  });

  it("reads an unknown stored panel as none", () => {
    expect(readOpenPanel("files")).toBe("files");
    expect(readOpenPanel("terminal")).toBeNull();
  });
});

const key = (code: string, mods: string, key = "") => ({
  code,
  key,
  ctrlKey: mods.includes("c"),
  shiftKey: mods.includes("s"),
  altKey: mods.includes("a"),
  metaKey: false,
});

describe("terminal keys on Linux", () => {
  it.each([
    ["Ctrl+D reaches the shell", key("KeyD", "c"), null],
    ["Ctrl+W reaches the shell", key("KeyW", "c"), null],
    ["Ctrl+V reaches the shell", key("KeyV", "c"), null],
    ["Ctrl+Shift+D splits right", key("KeyD", "cs"), { kind: "split", direction: "horizontal" }],
    ["Ctrl+Shift+Alt+D splits down", key("KeyD", "csa"), { kind: "split", direction: "vertical" }],
    ["Ctrl+Shift+W closes the pane", key("KeyW", "cs"), { kind: "close-pane" }],
    ["Ctrl+Shift+C copies", key("KeyC", "cs"), { kind: "copy" }],
    ["Ctrl+Shift+V pastes", key("KeyV", "cs"), { kind: "paste" }],
    ["Ctrl+Shift+Alt+] goes to the next tab", key("BracketRight", "csa"), { kind: "cycle-tab", step: 1 }],
    ["Ctrl+Shift+Alt+Left moves the focus", key("ArrowLeft", "csa"), { kind: "move-focus", direction: "left" }],
    ["Ctrl+Shift+Up jumps to the prompt above", key("ArrowUp", "cs"), { kind: "prompt-jump", step: -1 }],
    ["Ctrl+Shift+= zooms in", key("Equal", "cs", "+"), { kind: "zoom", step: 1 }],
    ["Shift+Enter is its own sequence", key("Enter", "s", "Enter"), { kind: "shift-enter" }],
    ["Ctrl+Alt+Shift+P switches the performance monitor", key("KeyP", "csa"), { kind: "perf-monitor" }],
    ["Ctrl+Shift+P (the palette's hotkey) is not a pane key", key("KeyP", "cs"), null],
  ])("%s", (_name, event, action) => {
    expect(keyAction(event)).toEqual(action);
  });

  it.each([
    [14, 1, 16, 16],
    [32, 1, 16, 32],
    [8, -1, 16, 8],
    [24, 0, 16, 16],
  ] as const)("zoom from %d by %d with setting %d gives %d", (current, step, setting, expected) => {
    expect(zoomedFontSize(current, step, setting)).toBe(expected);
  });
});
