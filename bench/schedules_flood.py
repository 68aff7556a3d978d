#!/usr/bin/env python3
"""The schedules page while a run floods it with output, in the real main window.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py), opens
"/schedules" on a schedule whose command prints N lines (200,000 by default), selects it so that
its live output shows, and measures with the page's clock:
- event-loop delay: a probe timer every 50 ms records how late each tick fires, first for a few
  seconds with no run going, then from Run Now until the run's end has been handled;
- last line drawn: from the run's end (the execution's finishedAt, recorded by the core) until the
  animation frame after the page handled the last output line.
- CPU: what the core and the web process spent from Run Now until the run's end was handled
  (read from /proc; comparable between binaries on a busy machine, unlike the delays).
Prints a table (median, p99, max of the delays; the end-to-draw time; lines the page received).

usage: bench/schedules_flood.py --app build/tessary [--lines 200000] [--rounds 3]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402

PROBE = """
window.__probe = {delays: [], timer: null};
let expected = performance.now() + 50;
window.__probe.timer = setInterval(() => {
  const now = performance.now();
  window.__probe.delays.push(Math.max(0, now - expected));
  expected = now + 50;
}, 50);
return true;
"""

STOP_PROBE = "clearInterval(window.__probe.timer); return window.__probe.delays;"

# Notes when the page handles the last line and the run's end (the page's own listeners run first:
# they were registered before this wrapper was put around the event entry).
WATCH = """
const last = arguments[0];
window.__flood = {lines: 0, events: 0, lastDrawn: null, ended: null};
const previous = window.__tessaryEmit;
window.__tessaryEmit = (name, payload) => {
  previous(name, payload);
  if (name === "schedule-output") {
    // An event carries one line, or several joined by line feeds.
    const text = payload.line;
    window.__flood.events++;
    for (let at = text.indexOf("\\n"); at !== -1; at = text.indexOf("\\n", at + 1)) window.__flood.lines++;
    window.__flood.lines++;
    if (text === last || text.endsWith("\\n" + last)) requestAnimationFrame(() => { window.__flood.lastDrawn = performance.timeOrigin + performance.now(); });
  } else if (name === "schedule-executed") {
    window.__flood.ended = performance.timeOrigin + performance.now();
  }
};
return true;
"""


WAIT_END = """
const done = arguments[arguments.length - 1];
const poll = () => (window.__flood.ended !== null ? done(true) : setTimeout(poll, 200));
poll();
"""


def process_cpu_ms(root_pid):
    """CPU milliseconds of the core and of the web process(es) below `root_pid` (the driver)."""
    tick = os.sysconf("SC_CLK_TCK")
    stats = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                text = file.read()
        except OSError:
            continue
        comm = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        stats[int(entry)] = (comm, int(fields[1]), (int(fields[11]) + int(fields[12])) * 1000 / tick)
    below, todo = set(), [root_pid]
    while todo:
        pid = todo.pop()
        below.add(pid)
        todo.extend(child for child, (_, parent, _) in stats.items() if parent == pid and child not in below)
    cpu = {"core": 0.0, "web": 0.0}
    for pid in below:
        comm, _, ms = stats.get(pid, ("", 0, 0.0))
        if comm == "tessary":
            cpu["core"] += ms
        elif comm.startswith("WebKitWebProces"):
            cpu["web"] += ms
    return cpu


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def row(label, samples):
    return (f"{label:<34} {statistics.median(samples):8.1f} {percentile(samples, 0.99):8.1f} "
            f"{max(samples):8.1f} {len(samples):7d}")


def exists(session, selector):
    try:
        return session.run("return !!document.querySelector(arguments[0]);", selector)
    except AssertionError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--lines", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=5.0)
    parser.add_argument("--baseline", action="store_true",
                        help="start the runs through the command while /library shows (no page listens to the output)")
    options = parser.parse_args()
    app = os.path.abspath(options.app)
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    idle, flood, drawn, received, events, cpu = [], [], [], [], [], []
    try:
        session = world.start_session()
        session.switch_to_page("/index.html")
        session.command("POST", "/timeouts", {"script": 1_800_000})
        session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
        created = session.invoke("create_schedule", {"input": {
            "name": "Flood", "command": f"seq 1 {options.lines}", "cronExpression": "0 3 * * *",
            "timeoutSeconds": 3600}})
        schedule_id = created["value"]["id"]
        session.run("location.assign('/schedules'); return true;")
        time.sleep(0.5)
        item = f'[data-testid="schedule-item-{schedule_id}"]'
        run_e2e.wait_for(lambda: exists(session, item), 60, "the schedules page")
        session.run("document.querySelector(arguments[0]).click(); return true;", item)
        run_e2e.wait_for(lambda: exists(session, '[data-testid="run-history"]'), 20, "the history")

        for round_number in range(options.rounds):
            session.run(PROBE)
            time.sleep(options.idle_seconds)
            idle.extend(session.run(STOP_PROBE))

            session.run(WATCH, str(options.lines))
            session.run(PROBE)
            cpu_before = process_cpu_ms(session.driver.pid)
            if options.baseline:
                session.run("history.pushState({}, '', '/library'); dispatchEvent(new PopStateEvent('popstate'));"
                            "window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'run_schedule_now',"
                            " args: {id: arguments[0]}})); return true;", schedule_id)
            else:
                session.run("document.querySelector(arguments[0]).click(); return true;",
                            f'[data-testid="schedule-run-{schedule_id}"]')
            # One waiting script instead of polling: the driver's requests queue behind the events.
            session._request("POST", f"/session/{session.id}/execute/async", {"script": WAIT_END, "args": []},
                             timeout=1800)
            time.sleep(0.5)
            cpu_after = process_cpu_ms(session.driver.pid)
            cpu.append({name: cpu_after[name] - cpu_before[name] for name in cpu_after})
            flood.extend(session.run(STOP_PROBE))
            seen = session.run("return window.__flood;")
            executions = session.invoke("get_schedule_executions",
                                        {"scheduleId": schedule_id, "limit": 1, "offset": 0})["value"]
            finished = executions[0]["finishedAt"]
            received.append(seen["lines"])
            events.append(seen["events"])
            if seen["lastDrawn"] is not None:
                drawn.append(seen["lastDrawn"] - finished)
            # The previous wrapper stays in the chain; unwrap it for the next round.
            session.run("location.assign('/schedules'); return true;")
            time.sleep(0.5)
            run_e2e.wait_for(lambda: exists(session, item), 60, "the page again")
            session.run("document.querySelector(arguments[0]).click(); return true;", item)
            run_e2e.wait_for(lambda: exists(session, '[data-testid="run-history"]'), 20, "the history")
            print(f"round {round_number + 1}: {seen['lines']} lines received", flush=True)
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)

    print(f"{'event-loop delay (ms)':<34} {'median':>8} {'p99':>8} {'max':>8} {'ticks':>7}")
    print(row("no run going", idle))
    print(row(f"during a run of {options.lines} lines", flood))
    if drawn:
        print(f"run's end to last line drawn (ms): median {statistics.median(drawn):.0f}, "
              f"each round {[round(d) for d in drawn]}")
    print(f"lines received by the page per round: {received}, in {events} events")
    for name in ("core", "web"):
        print(f"CPU of the {name} process per run (ms): median {statistics.median(c[name] for c in cpu):.0f}, "
              f"each round {[round(c[name]) for c in cpu]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
