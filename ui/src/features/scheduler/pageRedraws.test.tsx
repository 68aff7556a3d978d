// What the schedules page draws again when a run starts and ends: the run's own list item, the
// live block and what the reloads changed; never the other items, the details or history rows
// that stayed the same.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { describeCron, formatDuration } from "./scheduleModel";
import { keepUnchanged, useSchedulerStore, type ScheduledCommand, type ScheduleExecution } from "./schedulerStore";
import { SchedulesPage } from "./SchedulesPage";

// The list items and the details describe their cron expression, history rows format their
// duration, once per drawing: counting the calls counts what was drawn.
vi.mock("./scheduleModel", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./scheduleModel")>();
  return { ...actual, describeCron: vi.fn(actual.describeCron), formatDuration: vi.fn(actual.formatDuration) };
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const schedules: ScheduledCommand[] = ["a", "b", "c", "d"].map((id, index) => ({
  id,
  name: `Job ${id}`,
  command: `echo ${id}`,
  isEnabled: true,
  cronExpression: `${index} 9 * * *`,
  lastStatus: "success",
}));

const execution = (id: string, durationMs: number): ScheduleExecution => ({
  id,
  scheduleId: "a",
  startedAt: 1_000 + durationMs,
  durationMs,
  status: "success",
  stdout: `out ${id}`,
});
const history = [execution("e3", 3003), execution("e2", 2002), execution("e1", 1001)];

let host: FakeHost;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  useSchedulerStore.setState({ schedules: [], selectedScheduleId: null, executions: [], runningExecutions: new Map(), longRunningSet: new Set(), error: null });
  localStorage.clear();
  host = installFakeHost(null);
  host.answer("check_mcp_status", { installedInClaude: true });
});
afterEach(() => host.uninstall());

describe("redraws of the schedules page", () => {
  it("draws again only the running item, and only the records a reload changed", async () => {
    host.answer("get_schedules", schedules);
    host.answer("get_schedule_executions", history);
    render(
      <MemoryRouter initialEntries={["/schedules"]}>
        <SchedulesPage />
      </MemoryRouter>,
    );
    await settle();
    fireEvent.click(screen.getByText("Job a"));
    await settle();
    expect(screen.getAllByTestId(/^execution-e/)).toHaveLength(3);
    vi.mocked(describeCron).mockClear();
    vi.mocked(formatDuration).mockClear();

    act(() => host.emitToPage("schedule-started", { scheduleId: "a", startedAt: 5_000, name: "Job a", command: "echo a" }));
    expect(screen.getByTestId("history-running")).toBeTruthy();
    // Item "a" alone: neither the details nor the other items nor the rows.
    expect(vi.mocked(describeCron).mock.calls).toEqual([["0 9 * * *"]]);
    expect(formatDuration).not.toHaveBeenCalled();

    // The end: the core now answers a changed status for "a" and one more run, everything else
    // read afresh but equal.
    vi.mocked(describeCron).mockClear();
    host.answer("get_schedules", [{ ...schedules[0], lastStatus: "failed" }, ...schedules.slice(1)]);
    host.answer("get_schedule_executions", [execution("e4", 4004), ...history]);
    act(() => host.emitToPage("schedule-executed", { scheduleId: "a", executionId: "e4", status: "failed", duration: 4004 }));
    await settle();
    expect(screen.queryByTestId("history-running")).toBeNull();
    expect(screen.getAllByTestId(/^execution-e/)).toHaveLength(4);
    expect(new Set(vi.mocked(describeCron).mock.calls.map(([cron]) => cron))).toEqual(new Set(["0 9 * * *"]));
    expect(vi.mocked(formatDuration).mock.calls).toEqual([[4004]]);

    // A reload that finds nothing new changes nothing in the store, so nothing is drawn.
    vi.mocked(describeCron).mockClear();
    vi.mocked(formatDuration).mockClear();
    const held = useSchedulerStore.getState();
    await act(() => Promise.all([held.loadSchedules(), held.loadExecutions("a")]));
    expect(useSchedulerStore.getState().schedules).toBe(held.schedules);
    expect(useSchedulerStore.getState().executions).toBe(held.executions);
    expect(describeCron).not.toHaveBeenCalled();
    expect(formatDuration).not.toHaveBeenCalled();
  });

  it("draws the items and rows again in a newly chosen language", async () => {
    const nextRunAt = Date.now() + 3 * 86_400_000;
    host.answer("get_schedules", [{ ...schedules[0]!, nextRunAt }]);
    host.answer("get_schedule_executions", [{ ...history[0]!, triggerSource: "manual" }]);
    render(
      <MemoryRouter initialEntries={["/schedules"]}>
        <SchedulesPage />
      </MemoryRouter>,
    );
    await settle();
    fireEvent.click(screen.getByText("Job a"));
    await settle();
    const row = () => screen.getByTestId("execution-e3");
    expect(row().textContent).toContain("Manual");
    expect(row().textContent).toContain(new Date(history[0]!.startedAt).toLocaleString("en"));

    await act(() => i18n.changeLanguage("de"));
    await settle();
    expect(screen.getByTestId("schedule-run-a").getAttribute("aria-label")).toBe("Jetzt ausführen");
    expect(screen.getByTestId("schedule-item-a").textContent).toContain(`Nächster: ${new Date(nextRunAt).toLocaleDateString("de")}`);
    expect(row().textContent).toContain("Manuell");
    expect(row().textContent).toContain(new Date(history[0]!.startedAt).toLocaleString("de"));
  });

  it("reads once more after a reload already on its way, however often it is asked meanwhile", async () => {
    host.answer("get_schedules", schedules);
    const store = useSchedulerStore.getState();
    await Promise.all([store.loadSchedules(), store.loadSchedules(), store.loadSchedules()]);
    expect(host.commands().filter((cmd) => cmd === "get_schedules")).toHaveLength(2);
    await store.loadSchedules();
    expect(host.commands().filter((cmd) => cmd === "get_schedules")).toHaveLength(3);
  });
});

describe("keeping unchanged records", () => {
  const a = { id: "a", n: 1, tags: ["x"], env: { K: "v" } };
  const b = { id: "b", n: 2, tags: [] as string[], env: {} };
  const copy = <T,>(value: T): T => structuredClone(value);
  it.each([
    { name: "equal copies", fresh: [copy(a), copy(b)], sameList: true, kept: [true, true] },
    { name: "one changed deep inside", fresh: [copy(a), { ...copy(b), env: { K: "w" } }], sameList: false, kept: [true, false] },
    { name: "a key more", fresh: [copy(a), { ...copy(b), extra: null }], sameList: false, kept: [true, false] },
    { name: "reordered", fresh: [copy(b), copy(a)], sameList: false, kept: [true, true] },
    { name: "one gone", fresh: [copy(b)], sameList: false, kept: [true] },
    { name: "one new", fresh: [copy(a), copy(b), { id: "c", n: 3, tags: [], env: {} }], sameList: false, kept: [true, true, false] },
  ])("$name", ({ fresh, sameList, kept }) => {
    const held = [a, b];
    const result = keepUnchanged<{ id: string }>(held, fresh);
    expect(result === held).toBe(sameList);
    expect(result).toEqual(fresh);
    expect(result.map((record) => held.includes(record as typeof a))).toEqual(kept);
  });
});
