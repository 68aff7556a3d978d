#!/usr/bin/env python3
"""Start-up milestones of one or more builds, side by side in one run.

Each run starts every --app in turn (cold: a new data folder; warm: the folder of its previous
start) on one private Xvfb + openbox (the end-to-end tests' display) with the start-up trace on, and reads its milestones: the host's (on
standard error, timed as they arrive) and the main page's marks (console lines carrying their
wall-clock time). All figures are milliseconds since the spawn. A start ends at the page's first
screen painted (or, for a program without page marks such as build/bench/webkit_floor, its
first-paint milestone). Prints per build and start kind the median, minimum and maximum of every
milestone, and the load average over the run.

usage: bench/startup_milestones.py --app build/tessary [--app other/tessary ...] [--runs 7] [--kinds cold,warm]
"""
import argparse
import os
import re
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402

HOST_MARK = re.compile(r"tessary-startup: (\S+)")
PAGE_MARK = re.compile(r"tessary-page: (\S+) ([0-9.]+)")
LAST = ("page first-screen-painted", "host first-paint")


def start_once(app, home, display, limit=30.0):
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), NO_AT_BRIDGE="1", GTK_A11Y="none",
               TESSARY_STARTUP_TRACE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/tessary-bench")
    spawned_wall = time.time()
    started = time.perf_counter()
    process = subprocess.Popen([app], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    selector = selectors.DefaultSelector()
    buffers = {}
    for stream in (process.stdout, process.stderr):
        os.set_blocking(stream.fileno(), False)
        selector.register(stream, selectors.EVENT_READ)
        buffers[stream] = b""
    marks = {}
    while not any(name in marks for name in LAST) and time.perf_counter() - started < limit:
        for key, _ in selector.select(0.05):
            chunk = key.fileobj.read()
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            now_ms = (time.perf_counter() - started) * 1000
            buffers[key.fileobj] += chunk
            *lines, buffers[key.fileobj] = buffers[key.fileobj].split(b"\n")
            for line in lines:
                text = line.decode(errors="replace")
                page = PAGE_MARK.search(text)
                if page:
                    marks.setdefault("page " + page.group(1), float(page.group(2)) - spawned_wall * 1000)
                    continue
                host = HOST_MARK.search(text)
                if host:
                    marks.setdefault("host " + host.group(1), now_ms)
        if not selector.get_map():
            break
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    if not any(name in marks for name in LAST):
        raise SystemExit(f"{app}: no first paint within {limit:.0f} s; milestones seen: {sorted(marks)}")
    return marks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--kinds", default="cold,warm")
    options = parser.parse_args()
    apps = [os.path.abspath(app) for app in options.app]
    kinds = options.kinds.split(",")
    root = tempfile.mkdtemp(prefix="tessary-startup-")
    display, display_processes = run_e2e.start_display()
    results = {(app, kind): {} for app in apps for kind in kinds}
    loads = [os.getloadavg()[0]]
    try:
        for app_index, app in enumerate(apps):  # one warm-up start each: caches of the files
            start_once(app, os.path.join(root, f"warm-{app_index}"), display)
        for run in range(options.runs):
            for kind in kinds:
                for app_index, app in enumerate(apps):
                    home = os.path.join(root, f"{kind}-{app_index}" + (f"-{run}" if kind == "cold" else ""))
                    for name, value in start_once(app, home, display).items():
                        results[(app, kind)].setdefault(name, []).append(value)
                    loads.append(os.getloadavg()[0])
    finally:
        for process in display_processes:
            run_e2e.stop_group(process)
        shutil.rmtree(root, ignore_errors=True)
    print(f"load average (1 min) over the run: {min(loads):.1f} - {max(loads):.1f}, median {statistics.median(loads):.1f}")
    for (app, kind), marks in results.items():
        print(f"\n{app} ({kind}, {options.runs} runs; ms since spawn)")
        print(f"  {'milestone':34} {'median':>8} {'min':>8} {'max':>8}")
        for name, values in sorted(marks.items(), key=lambda item: statistics.median(item[1])):
            print(f"  {name:34} {statistics.median(values):8.0f} {min(values):8.0f} {max(values):8.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
