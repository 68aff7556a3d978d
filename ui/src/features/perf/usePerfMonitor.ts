// The performance monitor of one terminal pane: event-loop latency through a message channel,
// frames counted by animation frames, a snapshot every 500 ms checked for anomalies. Off, it
// costs nothing; on, one probe message is in flight at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { anomalyReasons, recordAnomaly, ReasonThrottle, type PerfSnapshot } from "./perfLog";

export const SNAPSHOT_INTERVAL_MS = 500;

/** What the monitor needs of a terminal view: the length of its active buffer. */
export interface MonitoredTerminal {
  buffer: { active: { length: number } };
}

interface MemoryInfo {
  usedJSHeapSize: number;
}

function heapMB(): number | null {
  const memory = (performance as unknown as { memory?: MemoryInfo }).memory;
  return memory ? Math.round((memory.usedJSHeapSize / (1024 * 1024)) * 10) / 10 : null;
}

export function usePerfMonitor(enabled: boolean, terminal: MonitoredTerminal | null) {
  const [metrics, setMetrics] = useState<PerfSnapshot | null>(null);
  const queueDepth = useRef(0);
  const terminalRef = useRef(terminal);
  terminalRef.current = terminal;
  const openedAt = useRef(Date.now());

  const setQueueDepth = useCallback((depth: number) => {
    queueDepth.current = depth;
  }, []);

  useEffect(() => {
    if (!enabled) return;
    const throttle = new ReasonThrottle();
    let delays: number[] = [];
    let frames = 0;
    let windowStart = performance.now();
    let stopped = false;

    const channel = new MessageChannel();
    let postedAt = 0;
    channel.port1.onmessage = () => {
      if (stopped) return;
      delays.push(performance.now() - postedAt);
      postedAt = performance.now();
      channel.port2.postMessage(null);
    };
    postedAt = performance.now();
    channel.port2.postMessage(null);

    let frame = 0;
    const countFrame = () => {
      frames++;
      frame = requestAnimationFrame(countFrame);
    };
    frame = requestAnimationFrame(countFrame);

    const timer = setInterval(() => {
      const now = performance.now();
      const seconds = (now - windowStart) / 1000;
      const average = delays.length ? delays.reduce((a, b) => a + b, 0) / delays.length : 0;
      const snapshot: PerfSnapshot = {
        loopLatency: Math.round(average * 10) / 10,
        fps: seconds > 0 ? Math.round(frames / seconds) : 0,
        queueDepth: queueDepth.current,
        bufferLines: terminalRef.current?.buffer.active.length ?? 0,
        heapMB: heapMB(),
      };
      setMetrics(snapshot);
      const wallNow = Date.now();
      for (const reason of anomalyReasons(snapshot)) {
        if (!throttle.admit(reason, wallNow)) continue;
        recordAnomaly({
          time: new Date(wallNow).toISOString(),
          uptimeMin: Math.round(((wallNow - openedAt.current) / 60000) * 10) / 10,
          snapshot,
          reason,
        });
      }
      delays = [];
      frames = 0;
      windowStart = now;
    }, SNAPSHOT_INTERVAL_MS);

    return () => {
      stopped = true;
      clearInterval(timer);
      cancelAnimationFrame(frame);
      channel.port1.close();
      channel.port2.close();
    };
  }, [enabled]);

  return { metrics, setQueueDepth };
}
