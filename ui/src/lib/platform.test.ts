import { describe, expect, it } from "vitest";
import { acceleratorLabel } from "./platform";

describe("acceleratorLabel", () => {
  it.each([
    ["CommandOrControl+Shift+K", false, "Ctrl + Shift + K"],
    ["CommandOrControl+Shift+K", true, "⌘ + ⇧ + K"],
    ["Alt", false, "Alt"],
    ["Alt+Space", true, "⌥ + Space"],
    ["CommandOrControl+Shift+;", false, "Ctrl + Shift + ;"],
    ["Ctrl++", false, "Ctrl + +"],
    ["control+shift+p", false, "Ctrl + Shift + p"],
    ["Super+F5", false, "Super + F5"],
    ["F5", false, "F5"],
  ])("%s (macOS: %s) reads %s", (accelerator, mac, expected) => {
    expect(acceleratorLabel(accelerator, mac)).toBe(expected);
  });
});
