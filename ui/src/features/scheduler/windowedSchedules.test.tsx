// The schedules page's lists at the size of a large install: the schedule list, the run history and
// the flow sidebar draw a window of their rows, and keep the selection, the open rows and the
// keyboard working across it.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useSchedulerStore, type ScheduleExecution, type ScheduledCommand } from "./schedulerStore";
import { SchedulesPage } from "./SchedulesPage";
import { RunHistory } from "./RunHistory";
import { FlowView } from "./FlowView";

const COUNT = 2000;

function schedule(i: number, extra: Partial<ScheduledCommand> = {}): ScheduledCommand {
  const n = String(i).padStart(5, "0");
  return { id: `s-${n}`, name: `job ${n}`, command: `echo ${n}`, isEnabled: i % 2 === 0, cronExpression: "0 9 * * 1", ...extra };
}

/** A flow of three at the front (a chain target among them), then the rest without a flow. */
function schedules(): ScheduledCommand[] {
  return Array.from({ length: COUNT }, (_, i) =>
    i === 0
      ? schedule(i, { flowGroupId: "g", onSuccessScheduleId: "s-00002" })
      : i < 3
        ? schedule(i, { flowGroupId: "g" })
        : schedule(i),
  );
}

function execution(i: number): ScheduleExecution {
  return {
    id: `e-${String(i).padStart(3, "0")}`,
    scheduleId: "s-00000",
    startedAt: Date.UTC(2026, 0, 1) - i * 3_600_000,
    durationMs: 120,
    exitCode: 0,
    stdout: `line of output ${i}\n`,
    stderr: "",
    status: "success",
  };
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const items = () => [...document.querySelectorAll<HTMLElement>(".sched-item")];
const itemIds = () => items().map((item) => item.dataset.scheduleId);
/** The focused element's schedule item. */
const focusedItem = () => (document.activeElement as HTMLElement | null)?.closest<HTMLElement>(".sched-item")?.dataset.scheduleId;

let host: FakeHost;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  useSchedulerStore.setState({
    schedules: [],
    selectedScheduleId: null,
    executions: [],
    runningExecutions: new Map(),
    longRunningSet: new Set(),
    isLoading: false,
    error: null,
  });
  localStorage.clear();
  host = installFakeHost(null);
  host.answer("check_mcp_status", { installedInClaude: true });
  host.answer("get_schedules", schedules());
  host.answer("get_running_schedule_snapshots", []);
  host.answer("get_long_running_schedule_ids", []);
  host.answer("get_flow_groups", [{ id: "g", name: "Nightly" }]);
  host.answer("get_schedule_executions", []);
});
afterEach(() => host.uninstall());

describe("the schedule list of 2,000 schedules", { timeout: 60_000 }, () => {
  async function renderPage() {
    render(
      <MemoryRouter initialEntries={["/schedules"]}>
        <SchedulesPage />
      </MemoryRouter>,
    );
    await flush();
  }

  it("draws a window with the flow's heading first, and brings a schedule selected from elsewhere into it", async () => {
    await renderPage();
    expect(items().length).toBeGreaterThan(5);
    expect(items().length).toBeLessThan(60);
    expect(screen.getByText("job 00000 Flow")).toBeTruthy();
    // Roots first, the chain target after them, then the schedules without a flow.
    expect(within(screen.getByTestId("section-g")).getAllByRole("listitem").map((item) => item.dataset.scheduleId)).toEqual([
      "s-00000",
      "s-00001",
      "s-00002",
    ]);
    expect(itemIds()).not.toContain("s-01999");

    // The details' chain view or the menu-bar panel chooses a schedule far down the list.
    act(() => useSchedulerStore.getState().setSelectedSchedule("s-01999"));
    await flush();
    const selected = document.querySelector<HTMLElement>(".sched-item--selected");
    expect(selected?.dataset.scheduleId).toBe("s-01999");
    expect(itemIds()).not.toContain("s-00000");
    expect(items().length).toBeLessThan(60);
    expect(screen.getByTestId("schedule-details").textContent).toContain("job 01999");

    // Scrolling back to the top is the user's own: the selection does not pull the view back.
    const scroller = document.querySelector<HTMLElement>(".sched-list__scroll")!;
    scroller.scrollTop = 0;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(itemIds()).toContain("s-00000"));
    await flush();
    expect(itemIds()).toContain("s-00000");
    expect(itemIds()).not.toContain("s-01999");
  });

  it("moves the focus with Up and Down across the section break and past the drawn rows, and selects the focused schedule", async () => {
    await renderPage();
    const name = (id: string) => document.querySelector<HTMLElement>(`[data-schedule-id="${id}"] .sched-item__name`)!;
    name("s-00001").focus();
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press("ArrowDown");
    expect(focusedItem()).toBe("s-00002");
    press("ArrowDown"); // out of the flow's section into the ungrouped one
    expect(focusedItem()).toBe("s-00003");
    for (let i = 0; i < 60; i++) press("ArrowDown");
    await waitFor(() => expect(focusedItem()).toBe("s-00063"));
    expect(itemIds()).not.toContain("s-00000");
    press("ArrowUp");
    expect(focusedItem()).toBe("s-00062");
    fireEvent.click(document.activeElement!);
    await flush();
    expect(useSchedulerStore.getState().selectedScheduleId).toBe("s-00062");
    expect(document.querySelector<HTMLElement>(".sched-item--selected")?.dataset.scheduleId).toBe("s-00062");
  });

  it("reaches the last schedule by scrolling and selects it", async () => {
    await renderPage();
    const scroller = document.querySelector<HTMLElement>(".sched-list__scroll")!;
    scroller.scrollTop = 58 * COUNT;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(itemIds()).toContain("s-01999"));
    expect(items().length).toBeLessThan(60);
    fireEvent.click(screen.getByTestId("schedule-item-s-01999"));
    await flush();
    expect(useSchedulerStore.getState().selectedScheduleId).toBe("s-01999");
  });
});

describe("the run history of 200 runs", () => {
  const runs = Array.from({ length: 200 }, (_, i) => execution(i));
  const props = { scheduleName: "job", runningId: null, onClear: () => undefined, onCancel: () => undefined };
  const rows = () => [...document.querySelectorAll<HTMLElement>(".sched-execution")].map((row) => row.dataset.testid);

  it("draws a window of the runs and keeps an opened run open when it is scrolled away and back", async () => {
    const view = render(<RunHistory executions={runs} {...props} />);
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0]).toBe("execution-e-000");
    fireEvent.click(within(screen.getByTestId("execution-e-001")).getByRole("button", { expanded: false }));
    expect(screen.getByTestId("execution-stdout-e-001").textContent).toBe("line of output 1\n");

    const scroller = screen.getByTestId("run-history");
    scroller.scrollTop = 34 * 190;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows()).toContain("execution-e-199"));
    expect(rows()).not.toContain("execution-e-001");
    scroller.scrollTop = 0;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows()).toContain("execution-e-001"));
    expect(screen.getByTestId("execution-stdout-e-001").textContent).toBe("line of output 1\n");

    // A reload after a new run keeps the opened run open; a run gone from the list is forgotten.
    view.rerender(<RunHistory executions={[{ ...execution(0), id: "e-new" }, ...runs.slice(0, 199)]} {...props} />);
    expect(screen.getByTestId("execution-stdout-e-001")).toBeTruthy();
    expect(within(screen.getByTestId("execution-e-new")).getByRole("button", { expanded: false })).toBeTruthy();
  });
});

describe("the flow sidebar with 2,000 schedules", () => {
  it("draws a window of the schedules in no flow, and the ones in other flows below it when scrolled there", async () => {
    // A second flow of two: the first flow is the chosen one, so these two are "in other flows".
    const all = schedules().map((s, i) => (i === 3 || i === 4 ? { ...s, flowGroupId: "h" } : s));
    host.answer("get_schedules", all);
    host.answer("get_flow_groups", [
      { id: "g", name: "Nightly" },
      { id: "h", name: "Weekly" },
    ]);
    useSchedulerStore.setState({ schedules: all });
    class NoResize {
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    globalThis.ResizeObserver ??= NoResize as unknown as typeof ResizeObserver;
    render(<FlowView onEdit={() => undefined} />);
    await flush();
    const sidebar = screen.getByTestId("flow-sidebar");
    const free = () => [...sidebar.querySelectorAll<HTMLElement>("[data-testid^='flow-row-']")].map((row) => row.dataset.testid);
    expect(free().length).toBeGreaterThan(5);
    expect(free().length).toBeLessThan(80);
    expect(free()[0]).toBe("flow-row-s-00005");
    expect(sidebar.textContent).not.toContain("In other flows");

    sidebar.scrollTop = 28 * COUNT;
    fireEvent.scroll(sidebar);
    await waitFor(() => expect(free()).toContain("flow-row-s-01999"));
    expect([...sidebar.querySelectorAll(".flow-row--static")].map((row) => row.textContent)).toEqual(["job 00003", "job 00004"]);
    expect(sidebar.textContent).toContain("In other flows");
  });
});
