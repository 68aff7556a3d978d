import { describe, expect, it } from "vitest";
import { chooseToastCorner, cornerBox, type Box, type ToastCorner } from "./toastPlacement";

const view = { width: 1280, height: 800 };
const toast = { width: 320, height: 44 };
const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, right: left + width, bottom: top + height });

// The workspace's tab bar buttons ("+", lock, keyboard) at the right end of its second row.
const tabBarButtons = [box(1186, 45, 28, 28), box(1222, 45, 28, 28), box(1250, 45, 28, 28)];
// The pack store's "Import from file…" and "Refresh" at the top right of the settings content.
const packStoreHeader = [box(1016, 70, 154, 34), box(1178, 70, 86, 34)];
// The library's editor: its icon buttons at the top right, Cancel and Save at the bottom right.
const editorButtons = [box(1200, 52, 28, 28), box(1120, 740, 64, 36), box(1196, 740, 64, 36)];
// A row of controls under every corner; the bottom left one holds a single control.
const everywhere = [
  box(1100, 50, 40, 30),
  box(1150, 50, 40, 30),
  box(1100, 750, 40, 30),
  box(1150, 750, 40, 30),
  box(20, 750, 40, 30),
  box(20, 50, 40, 30),
  box(70, 50, 40, 30),
];

describe("where in-window toasts stand", () => {
  it.each<[string, Box[], ToastCorner | undefined, ToastCorner, number]>([
    ["a page without controls", [], undefined, "top-right", 0],
    ["the workspace's tab bar buttons", tabBarButtons, undefined, "bottom-right", 0],
    ["the pack store's header buttons", packStoreHeader, undefined, "bottom-right", 0],
    ["an editor with buttons at the top and the bottom right", editorButtons, undefined, "bottom-left", 0],
    ["controls in every corner", everywhere, undefined, "bottom-left", 1],
    ["a corner already in use that stays clear", [], "bottom-left", "bottom-left", 0],
    ["a corner already in use that a control now takes", [box(20, 740, 40, 40)], "bottom-left", "top-right", 0],
  ])("%s", (_page, controls, current, expected, covered) => {
    const corner = chooseToastCorner(toast, view, controls, current);
    expect(corner).toBe(expected);
    const taken = cornerBox(corner, toast.width, toast.height, view);
    const under = controls.filter((c) => c.left < taken.right && taken.left < c.right && c.top < taken.bottom && taken.top < c.bottom);
    expect(under.length).toBe(covered);
  });

  it("keeps 16 px from the window's edges and 48 px from its top", () => {
    expect(cornerBox("top-right", 320, 44, view)).toEqual({ left: 944, top: 48, right: 1264, bottom: 92 });
    expect(cornerBox("bottom-right", 320, 44, view)).toEqual({ left: 944, top: 740, right: 1264, bottom: 784 });
    expect(cornerBox("bottom-left", 320, 44, view)).toEqual({ left: 16, top: 740, right: 336, bottom: 784 });
    expect(cornerBox("top-left", 320, 44, view)).toEqual({ left: 16, top: 48, right: 336, bottom: 92 });
  });
});
