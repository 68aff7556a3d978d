import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useSettingsStore } from "../settings/settingsStore";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { LayoutPresetModal } from "./LayoutPresetModal";
import i18n from "../../lib/i18n";

let host: FakeHost;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  const stored = { ...DEFAULT_SETTINGS, layoutPresets: JSON.stringify([{ preset: "triple", cwd: "/old", panes: [] }, { preset: "dual-agent", cwd: "/d", panes: [] }]) };
  useSettingsStore.setState({ settings: stored, loaded: true });
  host.respond("update_settings", (args) => {
    const input = args.input as { layoutPresets: string };
    return { ok: true, value: { ...useSettingsStore.getState().settings, layoutPresets: input.layoutPresets } };
  });
});
afterEach(() => host.uninstall());

const saved = () => JSON.parse(useSettingsStore.getState().settings.layoutPresets) as Array<{ preset: string; cwd: string }>;

async function open(preset: "triple" | "agent-shell", onConfirm = vi.fn()) {
  render(<LayoutPresetModal preset={preset} defaultCwd="/here" isOpen onConfirm={onConfirm} onCancel={() => {}} />);
  return onConfirm;
}

describe("the layout preset dialog", () => {
  it("starts from the saved entry of its kind with the box ticked, and saving moves it to the end", async () => {
    const onConfirm = await open("triple");
    expect((screen.getByTestId("preset-cwd") as HTMLInputElement).value).toBe("/old");
    expect((screen.getByTestId("preset-remember") as HTMLInputElement).checked).toBe(true);
    await act(async () => fireEvent.click(screen.getByTestId("preset-create")));
    expect(saved().map((entry) => entry.preset)).toEqual(["dual-agent", "triple"]);
    expect(onConfirm).toHaveBeenCalledWith(expect.objectContaining({ preset: "triple", cwd: "/old" }));
  });

  it("removes the saved entry when created without remembering", async () => {
    await open("triple");
    fireEvent.click(screen.getByTestId("preset-remember"));
    await act(async () => fireEvent.click(screen.getByTestId("preset-create")));
    expect(saved().map((entry) => entry.preset)).toEqual(["dual-agent"]);
  });

  it("starts an unsaved kind from the default directory and panes; a role change clears the custom text", async () => {
    await open("agent-shell");
    expect((screen.getByTestId("preset-cwd") as HTMLInputElement).value).toBe("/here");
    expect((screen.getByTestId("preset-role-0") as HTMLSelectElement).value).toBe("claude-code");
    expect((screen.getByTestId("preset-role-1") as HTMLSelectElement).value).toBe("shell");
    fireEvent.change(screen.getByTestId("preset-role-1"), { target: { value: "custom" } });
    fireEvent.change(screen.getByTestId("preset-custom-1"), { target: { value: "npm run dev" } });
    fireEvent.change(screen.getByTestId("preset-role-1"), { target: { value: "custom" } });
    fireEvent.change(screen.getByTestId("preset-role-1"), { target: { value: "shell" } });
    fireEvent.change(screen.getByTestId("preset-role-1"), { target: { value: "custom" } });
    expect((screen.getByTestId("preset-custom-1") as HTMLInputElement).value).toBe("");
  });

  it("takes the folder chosen with Browse... and keeps the text when the chooser is cancelled", async () => {
    await open("agent-shell");
    host.answer("host:dialog.folder", null);
    await act(async () => fireEvent.click(screen.getByTestId("preset-browse")));
    expect((screen.getByTestId("preset-cwd") as HTMLInputElement).value).toBe("/here");
    expect(host.posted.find((message) => message.cmd === "host:dialog.folder")?.args).toEqual({ title: "Select Working Directory", folder: "/here" });
    host.answer("host:dialog.folder", "/picked/folder");
    await act(async () => fireEvent.click(screen.getByTestId("preset-browse")));
    expect((screen.getByTestId("preset-cwd") as HTMLInputElement).value).toBe("/picked/folder");
  });
});
