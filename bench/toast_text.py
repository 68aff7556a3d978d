#!/usr/bin/env python3
"""How soon a toast's text is on screen, measured from outside in the real program.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py) on a data folder
whose first run is done, asks for a toast through the page bridge (as a copy from the palette
does) again and again, and for each one watches the X server:
  - mapped: the first poll that sees the toast window viewable on screen (a window mapped beyond
    the screen's edge is not on show yet);
  - text drawn: the first poll whose screen image of the toast holds the message's colour (the
    success toast's green) over the pill;
and prints the median, 90th percentile and worst of "mapped to text drawn" and of "request to text
drawn", with the polling interval (the resolution of both readings), and how many toasts hid
without their text ever on screen. The toast's promise is its
text within 100 ms of the map.

usage: bench/toast_text.py --app build/tessary [--app other/tessary] [--toasts 15]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
import xlib  # noqa: E402
from idle_memory import finish_first_run  # noqa: E402

TOAST_TITLE = "^Toast$"


def green_text(p):
    r, g, b = p
    return g > 120 and g > r + 40 and g > b + 20


def toast_window(world):
    found = subprocess.run(["xdotool", "search", "--name", TOAST_TITLE], env=world.env, capture_output=True,
                           text=True).stdout.split()
    return [int(w) for w in found]


def one_toast(world, session, x, number):
    requested = time.perf_counter()
    reply = session.invoke("show_toast", {"message": f"Copied snippet {number}", "toastType": "success"})
    if reply != {"ok": True, "value": None}:
        raise SystemExit(f"show_toast: {reply}")
    window = None
    mapped = None
    polls = []
    candidates = []
    while True:
        started = time.perf_counter()
        if started - requested > 10:
            raise SystemExit("the toast did not show its text within 10 s")
        if window is None:
            # A toast window may be new or a kept one shown again: the one on screen is this toast.
            # Mapped beyond the screen's edge is not yet shown: the first poll with it on screen counts.
            # The window search is slow; once a toast window exists only its state is polled.
            if not candidates:
                candidates = toast_window(world)
            viewable = [w for w in candidates if x.on_screen(w)]
            polls.append(time.perf_counter() - started)
            if not viewable:
                continue
            window = viewable[0]
            mapped = time.perf_counter()
        attributes = x.attributes(window)
        if attributes is None or attributes.map_state != xlib.IS_VIEWABLE:
            # Hidden again without its text ever on screen: counted, not timed.
            return None
        # The toast window's own image: it has an alpha channel (32 bits deep), and the root window's
        # image of an area held by a window of another depth is undefined (black or stale on Xvfb).
        last = x.pixels(0, 0, attributes.width, attributes.height, step=2, window=window)
        if any(green_text(p) for p in last):
            drawn = time.perf_counter()
            break
        polls.append(time.perf_counter() - started)
    # Wait for this toast to go before the next, so every toast is a new window's first frame.
    run_e2e.wait_for(lambda: x.attributes(window) is None or x.attributes(window).map_state != xlib.IS_VIEWABLE,
                     10, "the toast to close")
    time.sleep(0.3)
    return (drawn - mapped) * 1000, (drawn - requested) * 1000, statistics.median(polls) * 1000


def measure(app_path, display, x, toasts):
    world = run_e2e.World(app_path, display)
    try:
        finish_first_run(world)
        session = world.start_session()
        session.switch_to_page("/index.html")
        time.sleep(3.0)  # the main page's start-up settles
        return [one_toast(world, session, x, number) for number in range(toasts)]
    finally:
        world.close()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append")
    parser.add_argument("--toasts", type=int, default=15)
    options = parser.parse_args()
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun
    display, display_processes = run_e2e.start_display()
    x = xlib.Connection(display)
    # A toast closes on its own, so a window may be gone between two reads: such errors are ignored.
    ignore_errors = xlib._ERROR_HANDLER(lambda _display, _event: 0)
    xlib._x11.XSetErrorHandler(xlib.ctypes.cast(ignore_errors, xlib.ctypes.c_void_p))
    try:
        for app in options.app:
            measured = measure(os.path.abspath(app), display, x, options.toasts)
            figures = [f for f in measured if f is not None]
            print(f"\n{app}   ({options.toasts} toasts, load {os.getloadavg()[0]:.1f}); "
                  f"{len(measured) - len(figures)} hid without their text ever on screen")
            if not figures:
                continue
            print(f"{'measure':32} {'median':>9} {'p90':>9} {'max':>9}")
            for index, name in ((0, "on screen to text drawn"), (1, "request to text drawn"), (2, "polling interval")):
                values = [f[index] for f in figures]
                print(f"{name:32} {statistics.median(values):7.1f}ms {percentile(values, 0.9):7.1f}ms"
                      f" {max(values):7.1f}ms")
    finally:
        x.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    return 0


if __name__ == "__main__":
    sys.exit(main())
