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
libraries (other WebKit programs running meanwhile), and so does the private part, which counts a
library page only this program maps as private. Private dirty memory (heaps, relocated library
data) does not depend on other programs: compare builds by it on a busy machine. Prints the
median of several runs per process kind and in total; --mappings also breaks each kind's memory
down by what its mappings hold (malloc heaps, thread stacks, each library family's code and
relocated data, GPU buffers, files) and names its threads.

With --floor build/bench/webkit_floor it also measures, in the same runs, the least WebKitGTK
program with the program's three pages as trivial ones (one shown, two in hidden windows sharing
its web process): what any program of this stack holds at idle before its own pages' memory.

usage: bench/idle_memory.py --app build/tessary [--app other/tessary] [--floor build/bench/webkit_floor] [--runs 3] [--mappings]
"""
import argparse
import collections
import os
import re
import select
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
    """Pss, private (clean + dirty) and private dirty memory of one process, in MiB."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as handle:
        for line in handle:
            key, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                values[key] = int(rest.split()[0]) / 1024
    return (values.get("Pss", 0.0), values.get("Private_Clean", 0.0) + values.get("Private_Dirty", 0.0),
            values.get("Private_Dirty", 0.0))


def kind(pid, root):
    """The kind of a process the program started, or None for what it runs for the user (shells)."""
    if pid == root:
        with open(f"/proc/{pid}/comm") as handle:
            return f"core ({handle.read().strip()})"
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


LIBRARY_FAMILIES = (("LLVM", "libLLVM"), ("WebKit", "libwebkit"), ("WebKit", "libjavascriptcore"),
                    ("Mesa", "/dri/"), ("Mesa", "libgallium"), ("Mesa", "libGL"), ("Mesa", "libEGL"),
                    ("Mesa", "libgbm"), ("Mesa", "libglapi"), ("Mesa", "libdrm"), ("ICU", "libicu"),
                    ("GTK", "libgtk-3"), ("GTK", "libgdk-3"), ("GLib", "libglib"), ("GLib", "libgio"),
                    ("GLib", "libgobject"), ("GStreamer", "libgst"))


def smaps(pid):
    """Each mapping of a process: (start, end, perms, name, {field: kB})."""
    found = []
    with open(f"/proc/{pid}/smaps") as handle:
        for line in handle:
            fields = line.split()
            if not fields[0].endswith(":") and "-" in fields[0]:
                start, end = (int(part, 16) for part in fields[0].split("-"))
                found.append((start, end, fields[1], " ".join(fields[5:]), {}))
            elif len(fields) >= 2 and fields[1].isdigit():
                found[-1][4][fields[0][:-1]] = int(fields[1])
    return found


def category(index, maps):
    """What a mapping holds, as far as its name, permissions and neighbours tell."""
    start, end, perms, name, _ = maps[index]
    size = end - start
    if name == "[heap]":
        return "malloc: main heap (brk)"
    if name == "[stack]":
        return "thread stacks"
    if name in ("", "[anon]") or name.startswith("[anon:"):
        before = maps[index - 1] if index > 0 else None
        after = maps[index + 1] if index + 1 < len(maps) else None
        if perms.startswith("rw") and before and before[2] == "---p" and before[1] == start \
                and not before[3] and before[1] - before[0] <= 64 * 1024 and size <= 16 << 20:
            return "thread stacks"
        if perms.startswith("rw") and start % (64 << 20) == 0 and after and after[2] == "---p" \
                and after[0] == end and not after[3] and (after[1] - start) == 64 << 20:
            return "malloc: thread arenas"
        return "anonymous (other: JS heap, bmalloc, mmap'd malloc chunks)"
    if name.startswith("/dev/dri") or "memfd:" in name or "dmabuf" in name or name.startswith("/dev/shm"):
        return "GPU buffers / shared memory (" + name.split("/")[-1].split(" ")[0][:20] + ")"
    if "fontconfig" in name:
        return "fontconfig caches"
    if name.endswith((".ttf", ".otf", ".ttc", ".woff", ".woff2", ".pfb")):
        return "font files"
    if name.endswith((".db", ".db-shm", ".db-wal")):
        return "SQLite file"
    if ".so" in name.rsplit("/", 1)[-1]:
        family = next((family for family, part in LIBRARY_FAMILIES if part in name), "other libraries")
        part = "code" if "x" in perms else ("data (relocated, copy-on-write)" if perms[1] == "w" or "r--p" == perms
                                            else "other")
        return f"lib {family}: {part}"
    if name.startswith("["):
        return name
    if name.startswith("/usr/share") or name.startswith("/var/cache"):
        return "other files (" + name.split("/")[3] + ")"
    return "other files"


def breakdown(pid):
    """Pss and Private_Dirty in MiB by category of mapping."""
    found = collections.defaultdict(lambda: [0.0, 0.0])
    maps = smaps(pid)
    for index, mapping in enumerate(maps):
        values = found[category(index, maps)]
        values[0] += mapping[4].get("Pss", 0) / 1024
        values[1] += mapping[4].get("Private_Dirty", 0) / 1024
    return found


def threads(pid):
    """Thread names of a process with their count."""
    names = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as handle:
                names[re.sub(r"[0-9]+$", "#", handle.read().strip())] += 1
        except OSError:
            continue
    return names


def measure(app_pid):
    figures = collections.defaultdict(lambda: [0.0, 0.0, 0, 0.0])
    for pid in descendants(app_pid):
        try:
            name = kind(pid, app_pid)
            if name is None:
                continue
            pss, private, dirty = rollup(pid)
        except OSError:
            continue
        figures[name][0] += pss
        figures[name][1] += private
        figures[name][2] += 1
        figures[name][3] += dirty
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


def floor_run(floor_path, display, show_mappings):
    """The least WebKit program with three pages, measured as the program is."""
    world = run_e2e.World(floor_path, display)
    try:
        floor = subprocess.Popen([floor_path, "--views", "3"], env=world.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        said = b""
        deadline = time.monotonic() + 60
        while said.count(b"first-answer") < 3 and time.monotonic() < deadline:
            if not select.select([floor.stderr], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            chunk = os.read(floor.stderr.fileno(), 65536)
            if not chunk:
                break
            said += chunk
        painted = said.count(b"first-answer")
        if painted < 3:
            floor.kill()
            floor.wait()
            raise SystemExit(f"{floor_path}: its three pages did not answer within 60 s (a build without --views?)")
        figures, waited = steady(floor.pid)
        print(f"  steady after {waited:.0f} s", flush=True)
        if show_mappings:
            print_mappings(floor.pid)
        floor.terminate()
        floor.wait(30)
        return figures
    finally:
        world.close()


def print_mappings(app_pid):
    by_kind = collections.defaultdict(lambda: collections.defaultdict(lambda: [0.0, 0.0]))
    thread_names = collections.defaultdict(collections.Counter)
    for pid in descendants(app_pid):
        try:
            name = kind(pid, app_pid)
            if name is None:
                continue
            for group, (pss, dirty) in breakdown(pid).items():
                by_kind[name][group][0] += pss
                by_kind[name][group][1] += dirty
            thread_names[name].update(threads(pid))
        except OSError:
            continue
    for name, found in sorted(by_kind.items()):
        print(f"  {name}: mappings by kind, MiB (PSS, private dirty)")
        for group, (pss, dirty) in sorted(found.items(), key=lambda item: -item[1][0]):
            if pss >= 0.1:
                print(f"    {pss:7.1f} {dirty:7.1f}  {group}")
        names = thread_names[name]
        print(f"    threads {sum(names.values())}: " + ", ".join(f"{thread} {count}" if count > 1 else thread
                                                            for thread, count in names.most_common()))


def report(app_path, runs):
    names = sorted({name for figures in runs for name in figures})
    print(f"\n{app_path}")
    print(f"{'process':24} {'count':>5} {'PSS MiB':>9} {'private MiB':>12} {'dirty MiB':>10}   (median of {len(runs)} runs)")
    for name in names:
        values = [figures.get(name, [0.0, 0.0, 0, 0.0]) for figures in runs]
        print(f"{name:24} {statistics.median(v[2] for v in values):5.0f} {statistics.median(v[0] for v in values):9.1f}"
              f" {statistics.median(v[1] for v in values):12.1f} {statistics.median(v[3] for v in values):10.1f}")
    totals = [sum(value[0] for value in figures.values()) for figures in runs]
    privates = [sum(value[1] for value in figures.values()) for figures in runs]
    dirties = [sum(value[3] for value in figures.values()) for figures in runs]
    print(f"{'total':24} {'':5} {statistics.median(totals):9.1f} {statistics.median(privates):12.1f}"
          f" {statistics.median(dirties):10.1f}"
          f"   (PSS min {min(totals):.1f}, max {max(totals):.1f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append",
                        help="the program; give it more than once to compare builds (runs alternate)")
    parser.add_argument("--floor", help="build/bench/webkit_floor, measured beside the builds")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mappings", action="store_true", help="break each process kind's memory down by mapping")
    options = parser.parse_args()
    app_paths = [os.path.abspath(app) for app in options.app]
    if options.floor:
        app_paths.append(os.path.abspath(options.floor))
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = run_e2e.start_display()
    runs = {app: [] for app in app_paths}
    try:
        for run in range(options.runs):
            for app in app_paths:
                if options.floor and app == app_paths[-1]:
                    figures = floor_run(app, display, options.mappings)
                else:
                    figures = one_run(app, display, options.mappings)
                runs[app].append(figures)
                total = sum(value[0] for value in figures.values())
                dirty = sum(value[3] for value in figures.values())
                print(f"run {run + 1} {app}: total PSS {total:.1f} MiB, dirty {dirty:.1f}; "
                      + ", ".join(f"{name} {value[0]:.1f}/{value[3]:.1f} ({value[2]})"
                                  for name, value in sorted(figures.items()))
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
