#!/usr/bin/env python3
"""What a new user waits for, measured on screen in the real program.

Each run starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py):
  - start to first paint: from spawning the program on a fresh data folder to the first-run
    screen drawn in the main window (its amber button and progress bar on screen);
  - shortcut to palette drawn: the palette shortcut pressed ten times (Escape hides the palette in
    between), each from the key press to the palette on screen with its page drawn (the light
    theme's white panel fills it), the first and the tenth press side by side;
  - quit: from SIGTERM to the program and its web processes gone;
  - the start-up timeline of the first run: the host's milestones and the main page's marks
    (scripts loaded, texts loaded, settings answered, fonts ready, first screen committed and
    painted), read from the program's start-up trace.
Prints the median (and range) of several runs as one table. Several --app builds are measured
side by side, taking turns in each run, one table each.

usage: bench/first_minutes.py --app build/tessary [--app other/tessary] [--runs 5] [--pause 1]
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
import xlib  # noqa: E402

MAIN_TITLE = "^Tessary$"
PALETTE_TITLE = "^Command Palette$"
PRESSES = 10


def xdotool(world, *args):
    return subprocess.run(["xdotool", *args], env=world.env, capture_output=True, text=True).stdout.strip()


def geometry(world, window):
    values = {}
    for line in xdotool(world, "getwindowgeometry", "--shell", str(window)).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else 0
    return values.get("X", 0), values.get("Y", 0), values.get("WIDTH", 0), values.get("HEIGHT", 0)


def share(pixels, test):
    return sum(1 for p in pixels if test(p)) / max(1, len(pixels))


def amber(p):
    r, g, b = p
    return r > 200 and 120 < g < 190 and b < 60


def white(p):
    return p == (255, 255, 255)


def find(world, title, visible=True):
    args = ["search", "--onlyvisible", "--name", title] if visible else ["search", "--name", title]
    text = xdotool(world, *args)
    return int(text.split()[0]) if text else None


PAGE_MARK = re.compile(r"tessary-page: (\S+) ([0-9.]+)")
HOST_MARK = re.compile(r"tessary-startup: (\S+) .*\(([0-9.]+) ms\)")


def start_traced(world, log):
    """The program with its start-up trace on: the host's milestones (stderr) and the pages' (their
    console, on stdout) go to `log`."""
    env = dict(world.env, TESSARY_STARTUP_TRACE="1")
    app = subprocess.Popen([world.app], env=env, start_new_session=True, stdout=log, stderr=log)
    world.processes.append(app)
    return app


def timeline(log_path, spawned_at):
    """The start-up milestones of the first run: the main page's, in ms since the spawn; the
    host's, in ms of the program's own clock (from its first line of code)."""
    marks = {}
    with open(log_path, errors="replace") as handle:
        for line in handle:
            page = PAGE_MARK.search(line)
            if page and "page " + page.group(1) not in marks:
                marks["page " + page.group(1)] = float(page.group(2)) - spawned_at * 1000
                continue
            host = HOST_MARK.search(line)
            if host and "host " + host.group(1) not in marks:
                marks["host " + host.group(1)] = float(host.group(2))
    return marks


def start_to_first_paint(world, x, log):
    spawned_at = time.time()
    started = time.perf_counter()
    app = start_traced(world, log)
    window = None
    area = None
    while True:
        if time.perf_counter() - started > 30:
            raise SystemExit("the main window was not drawn within 30 s")
        if window is None:
            window = find(world, MAIN_TITLE)
            if window is None:
                time.sleep(0.002)
                continue
            area = geometry(world, window)
        if share(x.pixels(*area, step=8), amber) > 0.001:
            return (time.perf_counter() - started) * 1000, app, spawned_at


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def quit_time(app):
    web_processes = children_of(app.pid)
    started = time.perf_counter()
    app.send_signal(signal.SIGTERM)
    app.wait(30)
    while any(os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z"
              for pid in web_processes):
        if time.perf_counter() - started > 30:
            raise SystemExit("the web processes outlived the program by 30 s")
        time.sleep(0.002)
    return (time.perf_counter() - started) * 1000


def palette_presses(world, x):
    """Milliseconds from each shortcut press to the palette drawn."""
    times = []
    palette = find(world, PALETTE_TITLE, visible=False)
    # Nothing of the palette is on screen before the first press.
    run_e2e.wait_for(lambda: palette is None or x.attributes(palette).map_state != xlib.IS_VIEWABLE, 30,
                     "the palette hidden before the first press")
    for press in range(PRESSES):
        started = time.perf_counter()
        xdotool(world, "key", "--clearmodifiers", "ctrl+shift+p")
        area = None
        while True:
            if time.perf_counter() - started > 30:
                mapped = palette is not None and x.attributes(palette).map_state == xlib.IS_VIEWABLE
                raise SystemExit(f"press {press + 1}: the palette was not drawn within 30 s (mapped: {mapped})")
            if palette is None:
                palette = find(world, PALETTE_TITLE, visible=False)
                if palette is None:
                    continue
            if area is None:
                attributes = x.attributes(palette)
                if attributes is None or attributes.map_state != xlib.IS_VIEWABLE:
                    continue
                area = (24, 24, attributes.width - 48, attributes.height - 48)
            # The palette's own image: a window of another depth than the root's reads as
            # undefined in the root's.
            if share(x.pixels(*area, step=6, window=palette), white) > 0.8:
                times.append((time.perf_counter() - started) * 1000)
                break
        xdotool(world, "key", "Escape")
        run_e2e.wait_for(lambda: x.attributes(palette).map_state != xlib.IS_VIEWABLE, 10, "the palette to hide")
        time.sleep(0.5)  # past the shortcut's debounce
    return times


def one_run(app_path, display, x, pause):
    world = run_e2e.World(app_path, display)
    try:
        log_path = os.path.join(world.root, "startup-trace.log")
        with open(log_path, "w") as log:
            first_paint, app, spawned_at = start_to_first_paint(world, x, log)
            time.sleep(1.0)
            quit_ms = quit_time(app)
        marks = timeline(log_path, spawned_at)
        # The same data folder, onboarding done, light theme: the start-up registers the shortcut.
        update = subprocess.run(["sqlite3", world.database(),
                                 "UPDATE settings SET onboarding_complete = 1, theme = 'light' WHERE id = 1;"],
                                capture_output=True, text=True)
        if update.returncode != 0:
            raise SystemExit("sqlite3: " + update.stderr)
        app = world.start_app()
        run_e2e.wait_for(lambda: find(world, MAIN_TITLE), 30, "the main window")
        # The palette is built (hidden) once the main page has registered its shortcut; the user
        # looks at the window a moment before pressing it.
        run_e2e.wait_for(lambda: find(world, PALETTE_TITLE, visible=False), 60, "the palette built")
        time.sleep(pause)
        presses = palette_presses(world, x)
        app.send_signal(signal.SIGTERM)
        app.wait(30)
        return first_paint, presses, quit_ms, marks
    finally:
        world.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pause", type=float, default=1.0,
                        help="seconds between the palette being built and the first press")
    options = parser.parse_args()
    app_paths = [os.path.abspath(app) for app in options.app]
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = run_e2e.start_display()
    x = xlib.Connection(display)
    names = ["start to first paint", "shortcut to palette, 1st press", "shortcut to palette, 10th press",
             "quit (SIGTERM to web processes gone)"]
    results = {app: {name: [] for name in names} for app in app_paths}
    timelines = {app: {} for app in app_paths}
    try:
        for run in range(options.runs):
            for app_path in app_paths:
                first_paint, presses, quit_ms, marks = one_run(app_path, display, x, options.pause)
                figures = results[app_path]
                for name, value in marks.items():
                    timelines[app_path].setdefault(name, []).append(value)
                figures[names[0]].append(first_paint)
                figures[names[1]].append(presses[0])
                figures[names[2]].append(presses[-1])
                figures[names[3]].append(quit_ms)
                print(f"run {run + 1} {app_path}: first paint {first_paint:.0f} ms, presses "
                      f"{' '.join(f'{t:.0f}' for t in presses)} ms, quit {quit_ms:.0f} ms, "
                      f"load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        x.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    for app_path, figures in results.items():
        print(f"\n{app_path}")
        print(f"{'measure':40} {'median':>9} {'min':>9} {'max':>9}   ({options.runs} runs)")
        for name, values in figures.items():
            print(f"{name:40} {statistics.median(values):7.0f}ms {min(values):7.0f}ms {max(values):7.0f}ms")
        first = statistics.median(figures[names[1]])
        tenth = statistics.median(figures[names[2]])
        print(f"first press / tenth press: {first / tenth:.2f}")
        if timelines[app_path]:
            print("start-up timeline of the first paint run (medians; page: ms since spawn, host: ms of its own clock)")
            for name, values in sorted(timelines[app_path].items(), key=lambda item: statistics.median(item[1])):
                print(f"  {name:38} {statistics.median(values):7.0f}ms {min(values):7.0f}ms {max(values):7.0f}ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
