import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { PerfOverlay } from "./PerfOverlay";
import { resetPerfLog, usePerfAnomalies, type PerfAnomaly } from "./perfLog";

const snapshot = { loopLatency: 40.25, fps: 24, queueDepth: 3, bufferLines: 21_000, heapMB: 120.5 };

function anomaly(reason: string, time: string): PerfAnomaly {
  return { time, uptimeMin: 2.5, snapshot, reason };
}

describe("PerfOverlay", () => {
  afterEach(() => resetPerfLog());

  it("shows the snapshot by thresholds and lists the newest anomalies first", () => {
    act(() => {
      usePerfAnomalies.setState({
        anomalies: [anomaly("loop_warn", "2026-03-14T10:00:01.000Z"), anomaly("loop_critical_120ms", "2026-03-14T10:00:07.000Z")],
      });
    });
    render(
      <PerfOverlay
        metrics={snapshot}
        logFolder="/home/ada/.local/share/app.tessary/perf-logs"
        homeFolder="/home/ada"
        onClose={() => {}}
      />,
    );
    const overlay = screen.getByTestId("perf-overlay");
    expect(overlay.textContent).toContain("Ctrl+Alt+Shift+P");
    expect(screen.getByText("Loop 40.3ms").className).toBe("perf-bad");
    expect(screen.getByText("FPS 24").className).toBe("perf-bad");
    expect(screen.getByText("Queue 3").className).toBe("perf-warn");
    expect(screen.getByText("Buf 21.0k").className).toBe("perf-bad");
    expect(screen.getByText("Heap 120.5MB").className).toBe("perf-ok");

    fireEvent.click(screen.getByText("2 alerts"));
    const list = screen.getByTestId("perf-anomaly-list");
    expect(list.textContent).toContain("Perf Anomaly Log (2)");
    expect(list.textContent).toContain("saved to ~/.local/share/app.tessary/perf-logs/");
    const rows = [...list.querySelectorAll(".perf-bad, .perf-warn")].map((row) => row.textContent);
    expect(rows[0]).toBe("10:00:07 +2.5min loop_critical_120ms | loop=40.25ms fps=24 queue=3 buf=21000 heap=120.5MB");
    expect(rows[1]).toContain("10:00:01 +2.5min loop_warn");
  });
});
