#!/usr/bin/env python3
"""Memory of the whole program at idle, measured from outside.

Each run starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py) on a data
folder whose first run is done and brings it into the state a user leaves it in after the first
minutes: the main window shows the terminal workspace with its first shell running, the hidden
tray panel and the palette have loaded their pages, and the palette has been opened once with its
shortcut and closed. Then it reads /proc/<pid>/smaps_rollup of the program and of every process it
started (the web processes and the network process; the shells are not counted) every 2 s until
the total stays within 2 MiB for three readings, so that a slow machine does not read pages that
are still loading. PSS shares each page among the processes that map it, so the sum over the
processes is what the program costs the machine; it falls when other programs map the same
libraries (other WebKit programs running meanwhile), while the private part does not. Prints the
median of several runs per process kind and in total; --mappings also lists each kind's largest
mappings by PSS (libraries by name, anonymous memory as one line).

usage: bench/idle_memory.py --app build/tessary [--app other/tessary] [--runs 3] [--mappings]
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
    """The kind of a process the program started, or None for what it runs for the user (shells)."""
    if pid == root:
        return "core (tessary)"
    with open(f"/proc/{pid}/comm") as handle:
        name = handle.read().strip()
    if "Network" in name:
        return "network process"
    if "WebProcess" in name or "WebKitWebProces" in name:
        return "web processes"
    if any(path.startswith("/dev/pts/") for path in open_terminals(pid)):
        return None
    return "other: " + name


def open_terminals(pid):
    try:
        return [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in ("0", "1", "2")]
    except OSError:
        return []


def mappings(pid):
    """PSS in MiB by mapped file (anonymous and special mappings by their bracketed name)."""
    found = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as handle:
        for line in handle:
            fields = line.split()
            if not fields[0].endswith(":") and "-" in fields[0]:
                name = fields[5] if len(fields) > 5 else "[anonymous]"
                name = "[anonymous]" if name.startswith("[anon") or name == "[heap]" else name
            elif fields[0] == "Pss:":
                found[name] += int(fields[1]) / 1024
    return found


def measure(app_pid):
    figures = collections.defaultdict(lambda: [0.0, 0.0, 0])
    for pid in descendants(app_pid):
        try:
            name = kind(pid, app_pid)
            if name is None:
                continue
            pss, private = rollup(pid)
        except OSError:
            continue
        figures[name][0] += pss
        figures[name][1] += private
        figures[name][2] += 1
    return figures


def steady(app_pid, limit=60.0):
    """Readings every 2 s until the total stays within 2 MiB three times in a row."""
    started = time.monotonic()
    totals = []
    while True:
        figures = measure(app_pid)
        totals.append(sum(value[0] for value in figures.values()))
        if len(totals) >= 3 and max(totals[-3:]) - min(totals[-3:]) < 2.0:
            return figures, time.monotonic() - started
        if time.monotonic() - started > limit:
            print(f"  not steady after {limit:.0f} s: {' '.join(f'{t:.0f}' for t in totals[-5:])} MiB", flush=True)
            return figures, time.monotonic() - started
        time.sleep(2.0)


def shells(app_pid):
    return [pid for pid in descendants(app_pid) if pid != app_pid and open_terminals(pid)
            and all(path.startswith("/dev/pts/") for path in open_terminals(pid))]


def xdotool(world, *args):
    return subprocess.run(["xdotool", *args], env=world.env, capture_output=True, text=True).stdout.strip()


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


def one_run(app_path, display, show_mappings):
    world = run_e2e.World(app_path, display)
    try:
        finish_first_run(world)
        app = world.start_app()
        run_e2e.wait_for(lambda: world.visible(MAIN_TITLE), 30, "the main window")
        run_e2e.wait_for(lambda: world.exists(TRAY_TITLE), 30, "the tray panel")
        run_e2e.wait_for(lambda: world.exists(PALETTE_TITLE), 60, "the palette preloaded")
        run_e2e.wait_for(lambda: shells(app.pid), 60, "the workspace's first shell")
        time.sleep(2.0)  # the user looks at the window before pressing the shortcut
        xdotool(world, "key", "--clearmodifiers", "ctrl+shift+p")
        run_e2e.wait_for(lambda: world.visible(PALETTE_TITLE), 30, "the palette shown")
        time.sleep(1.0)
        xdotool(world, "key", "Escape")
        run_e2e.wait_for(lambda: not world.visible(PALETTE_TITLE), 10, "the palette hidden")
        figures, waited = steady(app.pid)
        print(f"  steady after {waited:.0f} s; windows: "
              + ", ".join(xdotool(world, "getwindowname", w) for w in xdotool(world, "search", "--all", "--pid",
                                                                                 str(app.pid), "--name", ".").split()),
              flush=True)
        if show_mappings:
            print_mappings(app.pid)
        app.terminate()
        app.wait(30)
        return figures
    finally:
        world.close()


def print_mappings(app_pid, shown=12):
    by_kind = collections.defaultdict(collections.Counter)
    for pid in descendants(app_pid):
        try:
            name = kind(pid, app_pid)
            if name is not None:
                by_kind[name].update(mappings(pid))
        except OSError:
            continue
    for name, found in sorted(by_kind.items()):
        print(f"  {name}: largest mappings by PSS (MiB)")
        for path, pss in found.most_common(shown):
            print(f"    {pss:7.1f}  {path}")
        gl = sum(pss for path, pss in found.items() if any(part in path for part in ("LLVM", "dri", "gallium", "GL")))
        print(f"    {gl:7.1f}  (all GL driver and LLVM mappings)")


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
    parser.add_argument("--mappings", action="store_true", help="list each process kind's largest mappings")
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
                figures = one_run(app, display, options.mappings)
                runs[app].append(figures)
                total = sum(value[0] for value in figures.values())
                print(f"run {run + 1} {app}: total PSS {total:.1f} MiB, "
                      + ", ".join(f"{name} {value[0]:.1f} ({value[2]})" for name, value in sorted(figures.items()))
                      + f", load {os.getloadavg()[0]:.1f}",
                      flush=True)
    finally:
        for process in display_processes:
            run_e2e.stop_group(process)
    for app in app_paths:
        report(app, runs[app])
    return 0


if __name__ == "__main__":
    sys.exit(main())
