import { Suspense, use } from "react";
import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { listenerCount } from "../../lib/bridge";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { ToastStack } from "../../app/ToastStack";
import { useToastStore } from "../../app/toastStore";
import { RunConfirmDialog, useSchedulerWindowEvents } from "./RunConfirmDialog";
import { flushOutput, PAGE_SUBSCRIPTIONS, useConfirmationStore } from "./schedulerEvents";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";
import { useAgentTimeoutMode } from "./ScheduleForm";
import { SchedulesPage } from "./SchedulesPage";

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function schedule(id: string, extra: Partial<ScheduledCommand> = {}): ScheduledCommand {
  return { id, name: `Job ${id}`, command: `echo ${id}`, isEnabled: true, cronExpression: "0 9 * * 1", ...extra };
}

function resetStores() {
  useSchedulerStore.setState({
    schedules: [],
    selectedScheduleId: null,
    executions: [],
    runningExecutions: new Map(),
    longRunningSet: new Set(),
    isLoading: false,
    error: null,
  });
  useConfirmationStore.setState({ pending: [] });
  useToastStore.setState({ toasts: [] });
}

async function renderPage() {
  const view = render(
    <MemoryRouter initialEntries={["/schedules"]}>
      <SchedulesPage />
      <ToastStack />
    </MemoryRouter>,
  );
  await flush();
  return view;
}

let host: FakeHost;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  resetStores();
  localStorage.clear();
  host = installFakeHost(null);
  host.answer("check_mcp_status", { installedInClaude: true });
});
afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("scheduler store", () => {
  it("reconciles by removing ended runs and never adds one", async () => {
    const run = (id: string) => ({ scheduleId: id, startedAt: 1, output: "" });
    useSchedulerStore.setState({ runningExecutions: new Map([["a", run("a")], ["b", run("b")]]) });
    host.answer("get_running_schedule_ids", ["b", "c"]);
    await useSchedulerStore.getState().reconcileRunningState();
    expect([...useSchedulerStore.getState().runningExecutions.keys()]).toEqual(["b"]);

    const before = useSchedulerStore.getState().runningExecutions;
    host.fail("get_running_schedule_ids", "Database error: locked");
    await useSchedulerStore.getState().reconcileRunningState();
    expect(useSchedulerStore.getState().runningExecutions).toBe(before);
    expect(useSchedulerStore.getState().error).toBeNull();
  });

  it("clears the selection only when the deleted schedule was selected", async () => {
    useSchedulerStore.setState({ schedules: [schedule("a"), schedule("b")], selectedScheduleId: "a", executions: [] });
    await useSchedulerStore.getState().deleteSchedule("b");
    expect(useSchedulerStore.getState().selectedScheduleId).toBe("a");
    await useSchedulerStore.getState().deleteSchedule("a");
    expect(useSchedulerStore.getState()).toMatchObject({ schedules: [], selectedScheduleId: null, executions: [] });
  });

  it("answers null with the core's text when a create is refused", async () => {
    host.fail("create_schedule", "Invalid cron expression: bad");
    expect(await useSchedulerStore.getState().createSchedule({ name: "x" })).toBeNull();
    expect(useSchedulerStore.getState().error).toBe("Invalid cron expression: bad");
  });

  it("drops output of a run whose start was not heard, and names an unknown schedule \"Schedule\"", async () => {
    const handler = (event: string) => PAGE_SUBSCRIPTIONS.find(([name]) => name === event)![1];
    const [started, output, executed] = ["schedule-started", "schedule-output", "schedule-executed"].map(handler);
    output!({ scheduleId: "x", stream: "stdout", line: "lost" });
    flushOutput();
    expect(useSchedulerStore.getState().runningExecutions.size).toBe(0);
    started!({ scheduleId: "x", startedAt: 5, name: "X", command: "c" });
    output!({ scheduleId: "x", stream: "stdout", line: "one" });
    output!({ scheduleId: "x", stream: "stderr", line: "two" });
    flushOutput();
    expect(useSchedulerStore.getState().runningExecutions.get("x")?.output).toBe("one\ntwo");
    host.answer("get_schedules", []);
    executed!({ scheduleId: "x", executionId: "exec-1", status: "failed", duration: 3 });
    expect(useSchedulerStore.getState().runningExecutions.size).toBe(0);
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([["error", "Schedule failed"]]);
  });
});

describe("output batching", () => {
  it("hands a burst of lines to the store in one change, in order, before the run's end", () => {
    vi.useFakeTimers();
    useSchedulerStore.getState().setRunningExecution("a", { scheduleId: "a", startedAt: 1, output: "" });
    const changes = vi.fn();
    const unsubscribe = useSchedulerStore.subscribe(changes);
    const output = PAGE_SUBSCRIPTIONS.find(([name]) => name === "schedule-output")![1];
    for (let i = 1; i <= 1000; i++) output({ scheduleId: "a", stream: "stdout", line: String(i) });
    expect(changes).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(changes).toHaveBeenCalledTimes(1);
    const text = useSchedulerStore.getState().runningExecutions.get("a")!.output;
    expect(text.split("\n")).toEqual(Array.from({ length: 1000 }, (_, i) => String(i + 1)));
    unsubscribe();
  });
});

describe("time-out mode from the command", () => {
  it("follows only the newest answer and stops once the user picks a mode", async () => {
    const pending = new Map<string, (agent: string | null) => void>();
    const detect = (command: string) => new Promise<string | null>((resolve) => pending.set(command, resolve));
    const setMode = vi.fn();
    const { rerender } = renderHook(({ command, active }) => useAgentTimeoutMode(command, active, setMode, detect), {
      initialProps: { command: "claude -p hi", active: true },
    });
    rerender({ command: "echo hi", active: true });
    await act(async () => pending.get("claude -p hi")!("claude-code")); // stale: ignored
    expect(setMode).not.toHaveBeenCalledWith("idle");
    await act(async () => pending.get("echo hi")!(null));
    expect(setMode).toHaveBeenLastCalledWith("total");

    rerender({ command: "claude -p again", active: true });
    await act(async () => pending.get("claude -p again")!("claude-code"));
    expect(setMode).toHaveBeenLastCalledWith("idle");
    rerender({ command: "", active: true });
    expect(setMode).toHaveBeenLastCalledWith("total");

    rerender({ command: "claude -p x", active: true });
    rerender({ command: "claude -p x", active: false }); // a radio button was used meanwhile
    setMode.mockClear();
    await act(async () => pending.get("claude -p x")!("claude-code"));
    rerender({ command: "claude -p y", active: false });
    expect(setMode).not.toHaveBeenCalled();
  });
});

describe("schedules page", () => {
  it("shows sections by flow with the first root's name, and the selection hint", async () => {
    host.answer("get_schedules", [
      schedule("t", { flowGroupId: "g", name: "Notify" }),
      schedule("b", { flowGroupId: "g", name: "Backup", onSuccessScheduleId: "t" }),
      schedule("c", { flowGroupId: "g", name: "Cleanup" }),
      schedule("l", { name: "Loose", nextRunAt: Date.now() + 59 * 60_000 + 40_000 }),
    ]);
    await renderPage();
    expect(screen.getByText("Backup Flow")).toBeTruthy();
    const items = within(screen.getByTestId("section-g")).getAllByRole("listitem");
    expect(items.map((item) => item.dataset.testid)).toEqual(["schedule-item-b", "schedule-item-c", "schedule-item-t"]);
    // A chain target has the word instead of the switch.
    expect(within(items[2]!).queryByRole("switch")).toBeNull();
    expect(within(items[2]!).getByText("chain")).toBeTruthy();
    expect(screen.getByText("Next: 60m")).toBeTruthy();
    expect(screen.getByTestId("select-hint").textContent).toBe("Select a schedule to view details");
  });

  it("asks for the list once per visit, however often its first drawing is thrown away", async () => {
    host.answer("get_schedules", [schedule("a")]);
    const loads = () => host.commands().filter((cmd) => cmd === "get_schedules").length;
    // A sibling still loading throws the page's drawing away; it is drawn again once that is in.
    let release!: () => void;
    const sibling = new Promise<void>((resolve) => (release = resolve));
    function Waiting() {
      use(sibling);
      return null;
    }
    const visit = (key: string) => (
      <MemoryRouter initialEntries={[{ pathname: "/schedules", key }]}>
        <Suspense fallback={null}>
          <SchedulesPage />
          <Waiting />
        </Suspense>
      </MemoryRouter>
    );
    let view!: ReturnType<typeof render>;
    await act(async () => {
      view = render(visit("first"));
    });
    await flush();
    expect(screen.queryByTestId("schedules-page")).toBeNull();
    await act(async () => {
      release();
      await sibling;
    });
    await flush();
    expect(screen.getByTestId("schedule-item-a")).toBeTruthy();
    expect(loads()).toBe(1);

    // Once on screen, a visit again (even back to the same entry) asks again.
    view.unmount();
    render(visit("first"));
    await flush();
    expect(loads()).toBe(2);
  });

  it("keeps a refused form open with its input and the core's text", async () => {
    host.answer("get_schedules", []);
    host.answer("get_system_timezone", "Europe/Berlin");
    host.fail("create_schedule", "Invalid cron expression: minutes part must be >= 0 and <= 59");
    await renderPage();
    fireEvent.click(screen.getByTestId("list-create-first"));
    await flush();
    fireEvent.change(screen.getByTestId("form-name"), { target: { value: "Nightly" } });
    fireEvent.change(screen.getByTestId("form-command"), { target: { value: "echo hi" } });
    fireEvent.click(screen.getByTestId("cron-view-raw"));
    fireEvent.change(screen.getByTestId("cron-raw"), { target: { value: "61 * * * *" } });
    expect(screen.getByTestId("cron-description").textContent).toBe("Invalid cron expression");
    fireEvent.click(screen.getByTestId("form-save"));
    await flush();
    expect(screen.getByTestId("form-error").textContent).toBe("Invalid cron expression: minutes part must be >= 0 and <= 59");
    expect((screen.getByTestId("form-name") as HTMLInputElement).value).toBe("Nightly");
    const sent = host.posted.find((m) => m.cmd === "create_schedule")!.args.input as Record<string, unknown>;
    expect(sent).toMatchObject({ name: "Nightly", command: "echo hi", cronExpression: "61 * * * *", timezone: "Europe/Berlin" });
  });

  it("quick-creates a chain target disabled and links it; a refusal keeps the panel and its input", async () => {
    host.answer("get_schedules", []);
    host.fail("create_schedule", "Database error: disk full");
    await renderPage();
    fireEvent.click(screen.getByTestId("list-create-first"));
    fireEvent.click(screen.getByTestId("form-advanced"));
    fireEvent.click(screen.getByTestId("form-on-success"));
    expect(screen.getByText("No other schedules")).toBeTruthy();
    fireEvent.click(screen.getByTestId("form-on-success-create"));
    const panel = screen.getByTestId("form-on-success-quick-create");
    fireEvent.change(within(panel).getByLabelText("Name"), { target: { value: " Notify " } });
    fireEvent.change(within(panel).getByLabelText("Command"), { target: { value: "notify-send done" } });
    fireEvent.click(within(panel).getByText("Create & Link"));
    await flush();
    expect(within(panel).getByRole("alert").textContent).toBe("Database error: disk full");
    expect((within(panel).getByLabelText("Name") as HTMLInputElement).value).toBe(" Notify ");

    host.answer("create_schedule", schedule("t", { name: "Notify" }));
    host.answer("toggle_schedule", schedule("t", { name: "Notify", isEnabled: false }));
    fireEvent.click(within(panel).getByText("Create & Link"));
    await flush();
    expect(host.posted.filter((m) => m.cmd === "create_schedule").at(-1)!.args).toEqual({
      input: { name: "Notify", command: "notify-send done", cronExpression: "0 0 * * *" },
    });
    expect(host.posted.filter((m) => m.cmd === "toggle_schedule")).toEqual([{ cmd: "toggle_schedule", args: { id: "t" } }]);
    expect(screen.getByTestId("form-on-success").textContent).toBe("Notify");
    expect(useSchedulerStore.getState().schedules[0]!.isEnabled).toBe(false);
  });

  it("asks before deleting, and shows the core's text when the delete fails", async () => {
    host.answer("get_schedules", [schedule("a")]);
    await renderPage();
    fireEvent.click(screen.getByTestId("schedule-delete-a"));
    expect(host.commands()).not.toContain("delete_schedule");
    const dialog = screen.getByTestId("settings-confirm");
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(within(dialog).getByText("Cancel"));
    expect(host.commands()).not.toContain("delete_schedule");

    host.fail("delete_schedule", "Database error: database is locked");
    fireEvent.click(screen.getByTestId("schedule-delete-a"));
    fireEvent.click(within(screen.getByTestId("settings-confirm")).getByText("Delete"));
    await flush();
    expect(screen.getByText("Database error: database is locked")).toBeTruthy();
    expect(useSchedulerStore.getState().schedules).toHaveLength(1);
  });

  it("groups a saved schedule with a chain link into a new flow beside its target", async () => {
    host.answer("get_schedules", [schedule("target"), schedule("edited")]);
    host.answer("create_flow_group", { id: "flow-1", name: "Job edited Flow" });
    host.respond("update_schedule", (args) => ({
      ok: true,
      value: { ...schedule(String(args.id)), ...(args.input as object), ...(args.id === "edited" ? { onSuccessScheduleId: "target" } : {}) },
    }));
    await renderPage();
    fireEvent.click(screen.getByTestId("schedule-edit-edited"));
    fireEvent.click(screen.getByTestId("form-save"));
    await flush();
    const updates = host.posted.filter((m) => m.cmd === "update_schedule").map((m) => [m.args.id, m.args.input]);
    expect(host.posted.find((m) => m.cmd === "create_flow_group")?.args).toEqual({ name: "Job edited Flow" });
    expect(updates.slice(1)).toEqual([
      ["edited", { flowGroupId: "flow-1", flowX: 0, flowY: 0 }],
      ["target", { flowGroupId: "flow-1", flowX: 260, flowY: 160 }],
    ]);
    expect(screen.queryByTestId("schedule-form")).toBeNull();
  });

  it("says why the list cannot be read", async () => {
    host.fail("get_schedules", "Database error: database is locked");
    await renderPage();
    expect(screen.getByText("Database error: database is locked")).toBeTruthy();
  });

  it("registers its listeners in turn and removes them when left", async () => {
    host.answer("get_schedules", []);
    const before = listenerCount();
    const view = await renderPage();
    expect(listenerCount()).toBe(before + PAGE_SUBSCRIPTIONS.length);
    view.unmount();
    expect(listenerCount()).toBe(before);
  });

  it("shows a run live, with Stop, and its seconds counting while no output arrives", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "Date"] });
    vi.setSystemTime(10_000);
    host.answer("get_schedules", [schedule("a")]);
    host.answer("get_schedule_executions", []);
    await renderPage();
    fireEvent.click(screen.getByText("Job a"));
    act(() => host.emitToPage("schedule-started", { scheduleId: "a", startedAt: 10_000, name: "Job a", command: "c" }));
    act(() => {
      host.emitToPage("schedule-output", { scheduleId: "a", stream: "stdout", line: "hello" });
      flushOutput();
    });
    expect(screen.getByTestId("history-live-output").textContent).toBe("hello");
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId("history-running-seconds").textContent).toBe("3s");
    fireEvent.click(screen.getByTestId("history-stop"));
    await flush();
    expect(host.posted.at(-1)).toEqual({ cmd: "cancel_schedule_execution", args: { scheduleId: "a" } });
  });
});

describe("saving and browsing", () => {
  const execution = {
    id: "exec-1",
    scheduleId: "a",
    startedAt: new Date(2026, 2, 5, 7, 4, 9).getTime(),
    durationMs: 1200,
    exitCode: 0,
    stdout: "hello\n",
    stderr: "",
    status: "success",
    triggerSource: "mcp",
    attempt: 2,
  };

  async function openRow() {
    host.answer("get_schedules", [schedule("a", { name: "a/b: c" })]);
    host.answer("get_schedule_executions", [execution]);
    await renderPage();
    fireEvent.click(screen.getByText("a/b: c"));
    await flush();
    const row = screen.getByTestId("execution-exec-1");
    expect(row.textContent).toContain("MCP");
    expect(row.textContent).toContain("attempt #2");
    expect(row.textContent).toContain("exit: 0");
    fireEvent.click(within(row).getByRole("button", { expanded: false }));
  }

  it("proposes the file name, writes the chosen file, and does nothing when cancelled", async () => {
    await openRow();
    host.answer("host:dialog.save", null);
    fireEvent.click(screen.getByTestId("history-save"));
    await flush();
    expect(host.commands()).not.toContain("host:file.writeText");

    host.answer("host:dialog.save", "/home/u/out.txt");
    fireEvent.click(screen.getByTestId("history-save"));
    await flush();
    const dialog = host.posted.filter((m) => m.cmd === "host:dialog.save").at(-1)!.args;
    expect(dialog).toMatchObject({ title: "Save to file", defaultName: "a_b_ c-stdout-2026-03-05_070409.txt" });
    expect(host.posted.find((m) => m.cmd === "host:file.writeText")?.args).toEqual({ path: "/home/u/out.txt", content: "hello\n" });
  });

  it("shows the host's text when the write fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await openRow();
    host.answer("host:dialog.save", "/home/u/out.txt");
    host.fail("host:file.writeText", "Failed to write file: Permission denied");
    fireEvent.click(screen.getByTestId("history-save"));
    await flush();
    expect(screen.getByTestId("history-save-error").textContent).toBe("Failed to write file: Permission denied");
  });

  it("puts the chosen folder into the working directory", async () => {
    host.answer("get_schedules", []);
    host.answer("host:dialog.folder", "/srv/jobs");
    await renderPage();
    fireEvent.click(screen.getByTestId("list-create-first"));
    fireEvent.click(screen.getByTestId("form-browse"));
    await flush();
    expect(host.posted.find((m) => m.cmd === "host:dialog.folder")?.args).toEqual({ title: "Select Working Directory" });
    expect((screen.getByTestId("form-working-directory") as HTMLInputElement).value).toBe("/srv/jobs");
  });
});

describe("run confirmation on every route", () => {
  function Root() {
    useSchedulerWindowEvents();
    return <RunConfirmDialog />;
  }

  it("asks for each waiting run, brings the window forward, and answers the scheduler", async () => {
    render(<Root />);
    await flush();
    act(() => host.emitToPage("schedule-confirm-required", { scheduleId: "a", name: "Deploy", command: "make deploy" }));
    act(() => host.emitToPage("schedule-confirm-required", { scheduleId: "b", name: "Backup", command: "make backup" }));
    await flush();
    expect(host.commands()).toEqual(expect.arrayContaining(["host:window.show", "host:window.focus"]));
    expect(screen.getByRole("dialog").textContent).toContain('Run "Deploy"?');
    expect(screen.getByRole("dialog").textContent).toContain("make deploy");
    fireEvent.click(screen.getByTestId("run-confirm-run"));
    await flush();
    expect(host.posted.find((m) => m.cmd === "confirm_schedule_execution")?.args).toEqual({ scheduleId: "a", approved: true });
    expect(screen.getByRole("dialog").textContent).toContain('Run "Backup"?');

    host.fail("confirm_schedule_execution", "Failed to confirm: gone");
    fireEvent.click(screen.getByTestId("run-confirm-skip"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Failed to confirm: gone");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("notifies a long run once, with its minutes and multiplier", async () => {
    host.answer("host:notification.permission", "granted");
    useSchedulerStore.setState({ schedules: [schedule("a", { name: "Sync", longRunMultiplier: 3 })] });
    render(<Root />);
    await flush();
    act(() => host.emitToPage("schedule-long-running", { scheduleId: "a", thresholdSeconds: 150 }));
    act(() => host.emitToPage("schedule-long-running", { scheduleId: "a", thresholdSeconds: 150 }));
    await flush();
    const shown = host.posted.filter((m) => m.cmd === "host:notification.show").map((m) => m.args);
    expect(shown).toEqual([{ title: '"Sync" has been running over 3 min', body: "Past 3× the average runtime — check its state" }]);
  });
});
