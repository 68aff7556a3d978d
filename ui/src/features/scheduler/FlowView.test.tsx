import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import type { CommandArgs } from "../../lib/bridge";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { ToastStack } from "../../app/ToastStack";
import { useToastStore } from "../../app/toastStore";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";
import { FlowView } from "./FlowView";

async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let host: FakeHost;
let rows: Map<string, ScheduledCommand>;
let groups: Array<{ id: string; name: string }>;

function serve() {
  let next = 1;
  host.respond("get_schedules", () => ({ ok: true, value: [...rows.values()] }));
  host.respond("get_flow_groups", () => ({ ok: true, value: groups }));
  host.respond("create_flow_group", (args: CommandArgs) => {
    const group = { id: `g${groups.length + 1}`, name: String(args.name) };
    groups.push(group);
    return { ok: true, value: group };
  });
  host.respond("create_schedule", (args: CommandArgs) => {
    const input = args.input as Partial<ScheduledCommand>;
    if (input.name === "Compress") return { ok: false, error: "database is locked" };
    const created = { ...input, id: `n${next++}`, isEnabled: true } as ScheduledCommand;
    rows.set(created.id, created);
    return { ok: true, value: created };
  });
  host.respond("update_schedule", (args: CommandArgs) => {
    const updated = { ...rows.get(String(args.id))!, ...(args.input as Partial<ScheduledCommand>) };
    rows.set(updated.id, updated);
    return { ok: true, value: updated };
  });
  host.respond("toggle_schedule", (args: CommandArgs) => {
    const current = rows.get(String(args.id))!;
    const toggled = { ...current, isEnabled: !current.isEnabled };
    rows.set(toggled.id, toggled);
    return { ok: true, value: toggled };
  });
  host.respond("delete_flow_group", (args: CommandArgs) => {
    groups = groups.filter((g) => g.id !== args.id);
    for (const [id, s] of rows) if (s.flowGroupId === args.id) rows.set(id, { ...s, flowGroupId: null, onSuccessScheduleId: null });
    return { ok: true, value: null };
  });
}

async function renderView(onEdit = vi.fn()) {
  await useSchedulerStore.getState().loadSchedules();
  const view = render(
    <>
      <FlowView onEdit={onEdit} />
      <ToastStack />
    </>,
  );
  await flush();
  return view;
}

beforeEach(async () => {
  vi.stubGlobal("ResizeObserver", NoResize);
  await i18n.changeLanguage("en");
  host = installFakeHost(null);
  rows = new Map();
  groups = [];
  serve();
  useSchedulerStore.setState({ schedules: [], error: null });
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  host.uninstall();
  vi.unstubAllGlobals();
});

describe("flow view", () => {
  it("a template with a step the core refuses makes the rest, switched off, and names the missing step", async () => {
    await renderView();
    fireEvent.click(screen.getByTestId("flow-template-db-backup"));
    await flush();
    expect(groups).toEqual([{ id: "g1", name: "Database Backup" }]);
    expect([...rows.values()].map((s) => [s.name, s.isEnabled])).toEqual([
      ["Dump Database", false],
      ["Upload to S3", false],
      ["Alert", false],
    ]);
    // The dump's success link pointed at the missing step: only its failure link is set.
    const dump = [...rows.values()][0]!;
    expect(dump.onSuccessScheduleId).toBeUndefined();
    expect(dump.onFailureScheduleId).toBe([...rows.values()][2]!.id);
    expect(screen.getByTestId("flow-tab-g1").getAttribute("aria-selected")).toBe("true");
    expect(document.body.textContent).toContain("Some steps were not created: Compress. database is locked");
  });

  it("the plus button places the next member, and quick create makes a switched-off member", async () => {
    groups = [{ id: "g1", name: "Nightly" }];
    rows.set("a", { id: "a", name: "A", command: "a", isEnabled: true, flowGroupId: "g1" });
    rows.set("b", { id: "b", name: "B", command: "b", isEnabled: true, flowGroupId: "g1" });
    rows.set("free", { id: "free", name: "Free", command: "f", isEnabled: true });
    rows.set("other", { id: "other", name: "Elsewhere", command: "o", isEnabled: true, flowGroupId: "g2" });
    await renderView();
    expect(screen.getByText("In other flows")).toBeTruthy();
    fireEvent.click(screen.getByTestId("flow-add-free"));
    await flush();
    expect(rows.get("free")).toMatchObject({ flowGroupId: "g1", flowX: 520, flowY: 0 });
    expect(screen.getByText("All schedules are in flows")).toBeTruthy();

    fireEvent.click(screen.getByTestId("flow-new-schedule"));
    fireEvent.change(screen.getByPlaceholderText("Name"), { target: { value: " Notify " } });
    const command = screen.getByPlaceholderText("Command");
    fireEvent.change(command, { target: { value: "echo done" } });
    fireEvent.keyDown(command, { key: "Enter" });
    await flush();
    const made = [...rows.values()].find((s) => s.name === "Notify")!;
    expect(made).toMatchObject({ isEnabled: false, flowGroupId: "g1", flowX: 780, flowY: 0, cronExpression: "0 0 * * *" });
    expect(screen.queryByTestId("flow-quick-create")).toBeNull();
  });

  it("New Flow adds and selects a tab; a refused name stays in the field with the core's text", async () => {
    await renderView();
    fireEvent.click(screen.getByTestId("flow-new-flow"));
    const field = screen.getByTestId("flow-new-flow-name");
    fireEvent.change(field, { target: { value: "  Deploy  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(groups).toEqual([{ id: "g1", name: "Deploy" }]);
    expect(screen.getByTestId("flow-tab-g1").getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByTestId("flow-templates")).toBeNull();

    host.fail("create_flow_group", "UNIQUE constraint failed: schedule_flow_groups.name");
    fireEvent.click(screen.getByTestId("flow-new-flow"));
    const again = screen.getByTestId("flow-new-flow-name") as HTMLInputElement;
    fireEvent.change(again, { target: { value: "Deploy" } });
    fireEvent.keyDown(again, { key: "Enter" });
    await flush();
    expect(again.value).toBe("Deploy");
    expect(document.body.textContent).toContain("UNIQUE constraint failed");
    // Choosing the selected tab again shows the templates.
    fireEvent.click(screen.getByTestId("flow-tab-g1"));
    expect(screen.getByTestId("flow-templates")).toBeTruthy();
  });

  it("Delete Flow asks first; after it the schedules are back in the sidebar", async () => {
    groups = [{ id: "g1", name: "Nightly" }];
    rows.set("a", { id: "a", name: "A", command: "a", isEnabled: true, flowGroupId: "g1", onSuccessScheduleId: "b" });
    rows.set("b", { id: "b", name: "B", command: "b", isEnabled: true, flowGroupId: "g1" });
    await renderView();
    fireEvent.contextMenu(screen.getByTestId("flow-tab-g1"), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByTestId("flow-delete-flow"));
    const dialog = screen.getByTestId("settings-confirm");
    expect(dialog.querySelector("strong")?.textContent).toBe('"Nightly"');
    expect(host.commands()).not.toContain("delete_flow_group");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await flush();
    expect(host.commands()).toContain("delete_flow_group");
    expect(screen.queryByTestId("flow-tab-g1")).toBeNull();
    expect(screen.getByTestId("flow-templates")).toBeTruthy();
    expect(screen.getByTestId("flow-row-a")).toBeTruthy();
    expect(screen.getByTestId("flow-row-b")).toBeTruthy();
  });
});
