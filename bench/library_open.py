#!/usr/bin/env python3
"""Opening the library and searching in it, in the real main window, beside the palette's keystroke.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py), seeds snippets
through the command router (1,000 and then 10,000 in one run), and measures with the page's clock:
- open: the main page freshly loaded on "/" and given a second to settle, then "/library" pushed,
  until the first row is drawn (the next animation frame after it appears); the CPU time of the
  app and its web processes during the opens is reported per open;
- search: one real key press in the search box until the list shows the new answer, less the
  box's 200 ms debounce;
- palette: the palette's keystroke-to-list figure of bench/palette_keystroke.py at the same size
  (it includes the palette's 150 ms typing delay; the figure less it is printed too).
Prints a table of medians (and min/max). With --before <binary> an earlier build is measured the
same way in the same run (each app in its own session, one after the other), and both tables are
printed with the load average and the app's CPU time.

usage: bench/library_open.py --app build/tessary [--before old/tessary] [--sizes 1000,10000] [--rounds 8]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_e2e  # noqa: E402
import palette_keystroke  # noqa: E402
from library_e2e import switch_to_main  # noqa: E402
from palette_e2e import _type, xdotool  # noqa: E402

LIBRARY_DEBOUNCE_MS = 200
PALETTE_DEBOUNCE_MS = 150

OPEN = """
const done = arguments[arguments.length - 1];
const started = performance.now();
history.pushState({}, "", "/library");
dispatchEvent(new PopStateEvent("popstate"));
const poll = () => {
  if (document.querySelector(".snippet-row")) requestAnimationFrame(() => done(performance.now() - started));
  else requestAnimationFrame(poll);
};
poll();
"""

LIBRARY_SELECTORS = ('[data-testid="library-search"]', '[data-testid="snippet-list"]',
                     '[data-testid="snippet-count"]', '.snippet-row__name')


def _ready(session):
    try:
        return session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');")
    except AssertionError:
        return False


def measure_open(session, app, rounds):
    """Open times, and the app's CPU seconds (all its processes) spent in the opens."""
    switch_to_main(session)
    samples = []
    cpu = 0.0
    for _ in range(rounds):
        session.run("location.assign('/'); return true;")
        time.sleep(0.5)
        run_e2e.wait_for(lambda: _ready(session), 60, "the main page")
        time.sleep(1.0)  # the main page's own start settles
        before = app_cpu_seconds(app)
        samples.append(session.run_async(OPEN))
        cpu += app_cpu_seconds(app) - before
    return samples, cpu


def measure_search(world, session, rounds):
    window = xdotool_search(world)
    xdotool(world.env, "windowactivate", "--sync", window)
    session.run("const e = document.querySelector('[data-testid=\"library-search\"]'); e.focus(); return true;")
    _type(world, "item 0")
    time.sleep(1.5)
    session.run(palette_keystroke.RECORDER, *LIBRARY_SELECTORS)
    samples = palette_keystroke.type_and_record(world, session, rounds)
    return [sample - LIBRARY_DEBOUNCE_MS for sample in samples]


def xdotool_search(world):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessary$"], env=world.env,
                         capture_output=True, text=True).stdout.split()
    if not out:
        raise SystemExit("the main window is not on screen")
    return out[0]


def summary(samples):
    return f"{statistics.median(samples):8.1f} {min(samples):8.1f} {max(samples):8.1f}"


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def app_cpu_seconds(app):
    """User + system CPU of the running app and its descendants (its web processes)."""
    roots = subprocess.run(["pgrep", "-f", f"^{app}( |$)"], capture_output=True, text=True).stdout.split()
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(_stat_fields(entry)[1], []).append(entry)
            except (OSError, IndexError):
                continue
    ticks = os.sysconf("SC_CLK_TCK")
    total, pending = 0.0, list(roots)
    while pending:
        pid = pending.pop()
        pending.extend(children.get(pid, []))
        try:
            fields = _stat_fields(pid)
            total += (int(fields[11]) + int(fields[12])) / ticks
        except (OSError, IndexError, ValueError):
            continue
    return total


def measure_app(app, options):
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    rows = []
    try:
        session = world.start_session()
        session.switch_to_page("/index.html")
        reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
        if not reply.get("ok"):
            raise SystemExit(f"update_settings failed: {reply}")
        seeded = 0
        for size in (int(text) for text in options.sizes.split(",")):
            switch_to_main(session)
            palette_keystroke.seed_range(session, seeded, size)
            seeded = size
            load = os.getloadavg()[0]
            opened, cpu = measure_open(session, app, options.rounds)
            cpu /= options.rounds
            searched = measure_search(world, session, max(1, options.rounds // 2))
            palette = palette_keystroke.measure_palette(world, session, app, max(1, options.rounds // 2))
            xdotool(world.env, "key", "Escape")
            rows.append((size, opened, searched, palette, load, cpu))
            print(f"measured {size} snippets", flush=True)
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    return rows


def print_table(title, rows):
    print(title)
    print(f"{'snippets':>8}  {'measure':<40} {'median':>8} {'min':>8} {'max':>8}  (ms)")
    for size, opened, searched, palette, load, cpu in rows:
        print(f"{size:8d}  {'(load average 1 min, app CPU per open)':<40} {load:8.1f} {cpu * 1000:8.0f} ms")
        print(f"{size:8d}  {'open /library to list drawn':<40} {summary(opened)}")
        print(f"{size:8d}  {'library search key, less 200 ms debounce':<40} {summary(searched)}")
        print(f"{size:8d}  {'palette key to list (with 150 ms delay)':<40} {summary(palette)}")
        print(f"{size:8d}  {'palette key, less 150 ms delay':<40} {summary([p - PALETTE_DEBOUNCE_MS for p in palette])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--before", help="an earlier build measured in the same run")
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--rounds", type=int, default=8)
    options = parser.parse_args()
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun
    apps = [("before", os.path.abspath(options.before))] if options.before else []
    apps.append(("after" if options.before else "app", os.path.abspath(options.app)))
    tables = [(f"{name}: {app}", measure_app(app, options)) for name, app in apps]
    for title, rows in tables:
        print_table(title, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
