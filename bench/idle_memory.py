#!/usr/bin/env python3
"""Memory of the whole program at idle, measured from outside.

Each run starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py) on a data
folder whose first run is done, waits until the main window, the hidden tray panel and the
preloaded (hidden) palette have loaded their pages, lets it settle, and reads
/proc/<pid>/smaps_rollup of the program and of every process it started (the web processes and
the network process). PSS shares each page among the processes that map it, so the sum over the
processes is what the program costs the machine; it falls when other programs map the same
libraries (other WebKit programs running meanwhile), while the private part does not. Prints the
median of several runs per process kind and in total.

usage: bench/idle_memory.py --app build/tessary [--app other/tessary] [--runs 3] [--settle 5]
"""
import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402

MAIN_TITLE = "^Tessary$"
PALETTE_TITLE = "^Command Palette$"
TRAY_TITLE = "^Tessary Tray$"


def descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
    found = [root]
    for pid in found:
        found.extend(child for child, parent in parents.items() if parent == pid)
    return found


def rollup(pid):
    """Pss and private (clean + dirty) of one process, in MiB."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as handle:
        for line in handle:
            key, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                values[key] = int(rest.split()[0]) / 1024
    return values.get("Pss", 0.0), values.get("Private_Clean", 0.0) + values.get("Private_Dirty", 0.0)


def kind(pid, root):
    if pid == root:
        return "core (tessary)"
    with open(f"/proc/{pid}/comm") as handle:
        name = handle.read().strip()
    if "Network" in name:
        return "network process"
    if "WebProcess" in name or "WebKitWebProces" in name:
        return "web processes"
    return "other: " + name


def finish_first_run(world):
    """Starts the program once on the world's fresh data folder, stops it and marks the first run
    done, so that the next start is a returning user's."""
    app = world.start_app()
    run_e2e.wait_for(lambda: world.visible(MAIN_TITLE), 30, "the main window")
    time.sleep(1.0)
    app.terminate()
    app.wait(30)
    done = subprocess.run(["sqlite3", world.database(), "UPDATE settings SET onboarding_complete = 1 WHERE id = 1;"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("sqlite3: " + done.stderr)


def one_run(app_path, display, settle):
    world = run_e2e.World(app_path, display)
    try:
        finish_first_run(world)
        app = world.start_app()
        run_e2e.wait_for(lambda: world.visible(MAIN_TITLE), 30, "the main window")
        run_e2e.wait_for(lambda: world.exists(TRAY_TITLE), 30, "the tray panel")
        run_e2e.wait_for(lambda: world.exists(PALETTE_TITLE), 60, "the palette preloaded")
        time.sleep(settle)  # the pages load and draw their first frames meanwhile
        figures = collections.defaultdict(lambda: [0.0, 0.0, 0])
        for pid in descendants(app.pid):
            try:
                pss, private = rollup(pid)
                name = kind(pid, app.pid)
            except OSError:
                continue
            figures[name][0] += pss
            figures[name][1] += private
            figures[name][2] += 1
        app.terminate()
        app.wait(30)
        return figures
    finally:
        world.close()


def report(app_path, runs):
    names = sorted({name for figures in runs for name in figures})
    print(f"\n{app_path}")
    print(f"{'process':24} {'count':>5} {'PSS MiB':>9} {'private MiB':>12}   (median of {len(runs)} runs)")
    for name in names:
        values = [figures.get(name, [0.0, 0.0, 0]) for figures in runs]
        print(f"{name:24} {statistics.median(v[2] for v in values):5.0f} {statistics.median(v[0] for v in values):9.1f}"
              f" {statistics.median(v[1] for v in values):12.1f}")
    totals = [sum(value[0] for value in figures.values()) for figures in runs]
    privates = [sum(value[1] for value in figures.values()) for figures in runs]
    print(f"{'total':24} {'':5} {statistics.median(totals):9.1f} {statistics.median(privates):12.1f}"
          f"   (PSS min {min(totals):.1f}, max {max(totals):.1f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append",
                        help="the program; give it more than once to compare builds (runs alternate)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds of idle before reading")
    options = parser.parse_args()
    app_paths = [os.path.abspath(app) for app in options.app]
    if os.environ.get("TESSARY_E2E_SESSION") != "1":
        env = dict(os.environ, TESSARY_E2E_SESSION="1")
        return subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env).returncode

    display, display_processes = run_e2e.start_display()
    runs = {app: [] for app in app_paths}
    try:
        for run in range(options.runs):
            for app in app_paths:
                figures = one_run(app, display, options.settle)
                runs[app].append(figures)
                total = sum(value[0] for value in figures.values())
                print(f"run {run + 1} {app}: total PSS {total:.1f} MiB, "
                      + ", ".join(f"{name} {value[0]:.1f} ({value[2]})" for name, value in sorted(figures.items())),
                      flush=True)
    finally:
        for process in display_processes:
            run_e2e.stop_group(process)
    for app in app_paths:
        report(app, runs[app])
    return 0


if __name__ == "__main__":
    sys.exit(main())
