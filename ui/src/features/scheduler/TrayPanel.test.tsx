import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useSchedulerStore } from "./schedulerStore";
import { flushOutput } from "./schedulerEvents";
import { TrayPanel } from "./TrayPanel";
import { formatElapsed, formatNextRun, lastOutputLines, upcomingSchedules } from "./trayPanelModel";

const NOW = new Date(2026, 2, 4, 9, 30, 0).getTime(); // a Wednesday, local time

function schedule(id: string, nextRunAt: number | null, isEnabled = true) {
  return { id, name: `Job ${id}`, command: `echo ${id}`, isEnabled, nextRunAt };
}

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

function resetStore() {
  useSchedulerStore.setState({
    schedules: [],
    runningExecutions: new Map(),
    longRunningSet: new Set(),
    isLoading: false,
    error: null,
  });
}

describe("the panel's derived texts", () => {
  it.each([
    [0, "00:00"],
    [59_999, "00:59"],
    [65 * 60_000, "65:00"],
    [-5_000, "00:00"],
  ])("writes %i ms of elapsed time as %s", (elapsed, text) => {
    expect(formatElapsed(NOW - elapsed, NOW)).toBe(text);
  });

  it("writes today's runs as HH:MM and later ones with the short weekday", () => {
    expect(formatNextRun(new Date(2026, 2, 4, 23, 5).getTime(), NOW, "en")).toBe("23:05");
    expect(formatNextRun(new Date(2026, 2, 5, 7, 0).getTime(), NOW, "en")).toBe("Thu 07:00");
  });

  it("keeps the last two non-empty output lines", () => {
    expect(lastOutputLines("a\n\nb\nc")).toEqual(["b", "c"]);
    expect(lastOutputLines("only\n  \n")).toEqual(["only"]);
    expect(lastOutputLines("")).toEqual([]);
    // Read from the end, it must still find what splitting the whole output finds.
    const bySplit = (output: string, count: number) => output.split("\n").filter((l) => l.trim() !== "").slice(-count);
    for (const output of ["\n", "\n\nx", "a\n", "x\n\n\n", " \n\t\n", "a\nb\n \n\nc\n", "é\r\n\n ü "]) {
      for (const count of [1, 2, 3]) expect(lastOutputLines(output, count)).toEqual(bySplit(output, count));
    }
  });

  it("lists enabled, due, not-running schedules soonest first, three at most", () => {
    const schedules = [
      schedule("late", 5000),
      schedule("off", 100, false),
      schedule("never", null),
      schedule("soon", 1000),
      schedule("busy", 500),
      schedule("mid", 2000),
      schedule("fourth", 9000),
    ];
    const running = new Map([["busy", { scheduleId: "busy", startedAt: 0, output: "" }]]);
    expect(upcomingSchedules(schedules, running).map((s) => s.id)).toEqual(["soon", "mid", "late"]);
  });
});

describe("TrayPanel", () => {
  let host: FakeHost;
  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(NOW);
    await i18n.changeLanguage("en");
    resetStore();
    host = installFakeHost(null);
    host.answer("get_schedules", [schedule("a", NOW + 60_000), schedule("b", NOW + 120_000)]);
    host.answer("get_long_running_schedule_ids", ["b"]);
    host.answer("get_settings", { trayClickAction: "open_library" });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("lists a run started before the page loaded with its true start and highlights the stored primary button", async () => {
    host.answer("get_running_schedule_snapshots", [
      { scheduleId: "b", startedAt: NOW - 65 * 60_000, name: "Job b", command: "echo b" },
    ]);
    render(<TrayPanel />);
    await settle();
    expect(screen.getByText("Running (1)")).toBeTruthy();
    const row = screen.getByTestId("tray-run-b");
    expect(row.textContent).toContain("65:00");
    expect(row.className).toContain("tray-panel__run--long");
    expect(screen.queryByTestId("tray-upcoming-b")).toBeNull();
    expect(screen.getByTestId("tray-upcoming-a")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Snippets" }).className).toContain("--primary");
    expect(screen.getByRole("button", { name: "Palette" }).className).not.toContain("--primary");
  });

  it("counts elapsed time on only while shown, and is current again the moment it shows", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    const property = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const turn = (state: DocumentVisibilityState) =>
      act(() => {
        visibility = state;
        document.dispatchEvent(new Event("visibilitychange"));
      });
    try {
      host.answer("get_running_schedule_snapshots", [{ scheduleId: "a", startedAt: NOW - 60_000, name: "Job a" }]);
      render(<TrayPanel />);
      await settle();
      const elapsed = () => screen.getByTestId("tray-run-a").querySelector(".tray-panel__elapsed")?.textContent;
      expect(elapsed()).toBe("01:00");
      act(() => void vi.advanceTimersByTime(120_000)); // hidden: no redraw
      expect(elapsed()).toBe("01:00");
      turn("visible");
      expect(elapsed()).toBe("03:00");
      act(() => void vi.advanceTimersByTime(2_000));
      expect(elapsed()).toBe("03:02");
      turn("hidden");
      act(() => void vi.advanceTimersByTime(60_000));
      expect(elapsed()).toBe("03:02");
    } finally {
      property.mockRestore();
    }
  });

  it("keeps a start heard before the snapshots and drops output of runs it never saw start", async () => {
    let answerSnapshots: (value: unknown) => void = () => {};
    host.respond(
      "get_running_schedule_snapshots",
      () => new Promise((resolve) => (answerSnapshots = (value) => resolve({ ok: true, value }))),
    );
    render(<TrayPanel />);
    await settle();
    act(() => {
      host.emitToPage("schedule-started", { scheduleId: "a", startedAt: NOW - 1000, name: "Job a", command: "echo a" });
      host.emitToPage("schedule-output", { scheduleId: "ghost", stream: "stdout", line: "lost" });
      for (const line of ["one", "", "two", "three"]) {
        host.emitToPage("schedule-output", { scheduleId: "a", stream: "stdout", line });
      }
      flushOutput(); // output reaches the store in batches
    });
    answerSnapshots([{ scheduleId: "a", startedAt: NOW - 999_000 }]);
    await settle();
    const run = useSchedulerStore.getState().runningExecutions.get("a");
    expect(run?.startedAt).toBe(NOW - 1000);
    expect(useSchedulerStore.getState().runningExecutions.has("ghost")).toBe(false);
    const row = screen.getByTestId("tray-run-a");
    expect([...row.querySelectorAll(".tray-panel__output")].map((e) => e.textContent)).toEqual(["└─ two", "└─ three"]);
  });

  it("stops a run without waiting, forgets it when it ends, and hides on Escape", async () => {
    host.answer("get_running_schedule_snapshots", [{ scheduleId: "a", startedAt: NOW }]);
    render(<TrayPanel />);
    await settle();
    fireEvent.click(screen.getByTestId("tray-stop-a"));
    expect(host.posted.at(-1)).toEqual({ cmd: "cancel_schedule_execution", args: { scheduleId: "a" } });
    act(() => host.emitToPage("schedule-executed", { scheduleId: "a", status: "cancelled" }));
    await settle();
    expect(screen.getByText("No running tasks")).toBeTruthy();
    expect(host.commands().filter((c) => c === "get_schedules")).toHaveLength(2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(host.commands().at(-1)).toBe("hide_tray_panel");
  });

  it("opens the schedules page in the main window and hides, also when showing the window fails", async () => {
    host.answer("get_running_schedule_snapshots", []);
    host.fail("show_library_window", "window gone");
    render(<TrayPanel />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Scheduler" }));
    await settle();
    expect(host.commands().slice(-2)).toEqual(["show_library_window", "hide_tray_panel"]);
    host.answer("show_library_window", null);
    fireEvent.click(screen.getByRole("button", { name: "Scheduler" }));
    await settle();
    expect(host.posted.slice(-3)).toEqual([
      { cmd: "show_library_window", args: {} },
      { cmd: "host:emit", args: { event: "tray-navigate", payload: { route: "/schedules" } } },
      { cmd: "hide_tray_panel", args: {} },
    ]);
  });
});
