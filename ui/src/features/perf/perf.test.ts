import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import {
  ReasonThrottle,
  anomalyReasons,
  isPerfToggle,
  logLine,
  recordAnomaly,
  resetPerfLog,
  usePerfAnomalies,
  type PerfAnomaly,
  type PerfSnapshot,
} from "./perfLog";
import { bufferText, shownFolder } from "./PerfOverlay";

const calm: PerfSnapshot = { loopLatency: 2, fps: 60, queueDepth: 0, bufferLines: 100, heapMB: null };

function anomaly(reason: string, time: string, snapshot: PerfSnapshot = calm): PerfAnomaly {
  return { time, uptimeMin: 1.5, snapshot, reason };
}

describe("anomaly checks", () => {
  it.each([
    [{ loopLatency: 32.9 }, []],
    [{ loopLatency: 33 }, ["loop_warn"]],
    [{ loopLatency: 99.9 }, ["loop_warn"]],
    [{ loopLatency: 120.4 }, ["loop_critical_120ms"]],
    [{ loopLatency: 129.6 }, ["loop_critical_130ms"]],
    [{ fps: 0 }, []],
    [{ fps: 29 }, ["fps_low"]],
    [{ queueDepth: 10, fps: 12, loopLatency: 40 }, ["loop_warn", "fps_low", "queue_backlog"]],
  ])("%o gives %o", (change, reasons) => {
    expect(anomalyReasons({ ...calm, ...change })).toEqual(reasons);
  });

  it("lets the same reason through once per five seconds, each critical latency on its own", () => {
    vi.useFakeTimers();
    const throttle = new ReasonThrottle();
    const at = () => Date.now();
    expect(throttle.admit("loop_warn", at())).toBe(true);
    vi.advanceTimersByTime(4000);
    expect(throttle.admit("loop_warn", at())).toBe(false);
    expect(throttle.admit("loop_critical_120ms", at())).toBe(true);
    expect(throttle.admit("loop_critical_130ms", at())).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(throttle.admit("loop_warn", at())).toBe(true);
    vi.useRealTimers();
  });

  it("is toggled by Ctrl+Alt+Shift+P only (Ctrl+Shift+P is the palette's hotkey)", () => {
    const key = { ctrlKey: true, altKey: true, shiftKey: true, metaKey: false, code: "KeyP" };
    expect(isPerfToggle(key)).toBe(true);
    expect(isPerfToggle({ ...key, altKey: false })).toBe(false);
    expect(isPerfToggle({ ...key, metaKey: true })).toBe(false);
  });
});

describe("the performance log", () => {
  let host: FakeHost;
  beforeEach(() => {
    vi.useFakeTimers();
    resetPerfLog();
    host = installFakeHost(null);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    resetPerfLog();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("writes one line per anomaly", () => {
    expect(logLine(anomaly("loop_warn", "2026-03-14T10:00:00.000Z", { ...calm, loopLatency: 40.5, heapMB: 51.2 }))).toBe(
      "[2026-03-14T10:00:00.000Z] +1.5min | loop_warn | loop=40.5ms fps=60 queue=0 buf=100 heap=51.2MB",
    );
    expect(logLine(anomaly("fps_low", "t"))).toBe("[t] +1.5min | fps_low | loop=2ms fps=60 queue=0 buf=100 heap=?MB");
  });

  it("groups the anomalies of three seconds into one append; each write goes to the day it happens on", async () => {
    vi.setSystemTime(new Date("2026-03-14T23:59:55Z"));
    recordAnomaly(anomaly("loop_warn", "2026-03-14T23:59:55.000Z"));
    await vi.advanceTimersByTimeAsync(1000);
    recordAnomaly(anomaly("fps_low", "2026-03-14T23:59:56.000Z"));
    expect(host.commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.posted).toEqual([
      {
        cmd: "host:perf.appendLog",
        args: {
          lines: [
            "[2026-03-14T23:59:55.000Z] +1.5min | loop_warn | loop=2ms fps=60 queue=0 buf=100 heap=?MB",
            "[2026-03-14T23:59:56.000Z] +1.5min | fps_low | loop=2ms fps=60 queue=0 buf=100 heap=?MB",
          ],
        },
      },
    ]);
    // After midnight UTC a new write starts; the host names the file by the day of the write.
    recordAnomaly(anomaly("queue_backlog", "2026-03-15T00:00:01.000Z"));
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.posted).toHaveLength(2);
    expect((host.posted[1]!.args["lines"] as string[])[0]).toContain("2026-03-15T00:00:01.000Z");
    expect(usePerfAnomalies.getState().anomalies).toHaveLength(3);
  });

  it("keeps the newest 200 in memory and logs a failed write", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("host:perf.appendLog", "Failed to write the performance log: disk full");
    for (let i = 0; i < 205; i++) recordAnomaly(anomaly(`r${i}`, "t"));
    await vi.advanceTimersByTimeAsync(3000);
    const kept = usePerfAnomalies.getState().anomalies;
    expect(kept).toHaveLength(200);
    expect(kept[0]!.reason).toBe("r5");
    expect(host.commands()).toEqual(["host:perf.appendLog"]);
    expect(errors).toHaveBeenCalledWith("[Perf] Failed to write log file:", "Failed to write the performance log: disk full");
  });
});

describe("the overlay's texts", () => {
  it.each([
    [999, "999"],
    [1000, "1.0k"],
    [15_250, "15.3k"],
  ])("%d buffer lines read %s", (lines, text) => {
    expect(bufferText(lines)).toBe(text);
  });

  it.each([
    ["/home/ada/.local/share/app.tessary/perf-logs", "/home/ada", "~/.local/share/app.tessary/perf-logs/"],
    ["/data/perf-logs/", "/home/ada", "/data/perf-logs/"],
    ["/home/adam/perf-logs", "/home/ada", "/home/adam/perf-logs/"],
  ])("%s under home %s reads %s", (folder, home, shown) => {
    expect(shownFolder(folder, home)).toBe(shown);
  });
});
