import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActivityWatch } from "./activityWatch";

describe("the activity watch", () => {
  let events: string[];
  let watch: ActivityWatch;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    events = [];
    watch = new ActivityWatch({ busy: () => events.push("busy"), quiet: (first) => events.push(first ? "quiet" : "quiet-again") });
  });
  afterEach(() => {
    watch.dispose();
    vi.useRealTimers();
  });

  it("turns busy past 2000 bytes and quiet after 5 s of silence", () => {
    watch.noteOutput(1500);
    watch.noteOutput(600);
    expect(events).toEqual(["busy"]);
    vi.advanceTimersByTime(4999);
    expect(events).toEqual(["busy"]);
    vi.advanceTimersByTime(1);
    expect(events).toEqual(["busy", "quiet"]);
  });

  it("adds up small bursts separated by silence until one passes the mark", () => {
    for (let burst = 0; burst < 4; burst++) {
      watch.noteOutput(600);
      vi.advanceTimersByTime(6000);
    }
    expect(events).toEqual(["busy", "quiet"]);
  });

  it("takes output right after typing for echo", () => {
    watch.noteInput();
    vi.advanceTimersByTime(100);
    watch.noteOutput(5000);
    vi.advanceTimersByTime(6000);
    expect(events).toEqual([]);
  });

  it("skips output during the half second after a fit", () => {
    watch.noteFit();
    watch.noteOutput(5000);
    vi.advanceTimersByTime(400);
    watch.noteOutput(100);
    vi.advanceTimersByTime(6000);
    expect(events).toEqual([]);
  });

  it("forgets the count when the pane gains focus", () => {
    watch.noteOutput(1900);
    watch.reset();
    watch.noteOutput(200);
    vi.advanceTimersByTime(6000);
    expect(events).toEqual([]);
  });

  it("keeps the silence timer running on output after typing", () => {
    watch.noteOutput(2500);
    vi.advanceTimersByTime(4000);
    watch.noteInput();
    watch.noteOutput(1);
    vi.advanceTimersByTime(4000);
    expect(events).toEqual(["busy"]);
    vi.advanceTimersByTime(1000);
    expect(events).toEqual(["busy", "quiet"]);
  });
});
