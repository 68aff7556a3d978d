#!/usr/bin/env python3
"""Two bridge calls in a row carrying 1,000,000 small objects each, in the real program, posted side
by side in two ways: each as one JSON text ("single"), and the way the front end's invoke() posts
a long call, in pieces ("pieces", one row per piece size asked for, in Ki characters).

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py). For each round and
way the script prints the time until both calls were answered, the longest round trip of a small
call that the hidden tray panel sends every 10 ms meanwhile (how long every window waited), the
median and longest time one large message (a call or a piece) took in the host's handler on the
main thread (reading it as text, and the pieces' bookkeeping; WebKit's own copy of the message into
the host comes before and is not in it), and the program's proportional set size (PSS) before and
after.

usage: bench/bridge_large_calls.py --app build/tessary [--rounds 2] [--ways single,512,1024]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402

# The tray panel's page sends a small call every 10 ms and keeps the longest round trip.
START_PROBE = """
window.__longest = 0;
window.__probe = setInterval(() => {
  const start = performance.now();
  window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'get_running_schedule_snapshots', args: {}}))
    .then(() => { window.__longest = Math.max(window.__longest, performance.now() - start); });
}, 10);
return true;
"""
STOP_PROBE = "clearInterval(window.__probe); return window.__longest;"

# The message is made before the probe starts, so that the page's own work of making it (in the
# web process all windows share) is not counted.
MAKE_MESSAGE = """
const items = Array.from({length: 1000000}, (_, i) => ({i}));
window.__message = JSON.stringify({cmd: 'get_tags', args: {items}, replyAs: 'text'});
return true;
"""
# arguments[0]: the piece size in characters, or 0 to post each call as one text.
POST_TWO = """
const done = arguments[arguments.length - 1];
const pieceChars = arguments[0];
const message = window.__message;
delete window.__message;
const start = performance.now();
const post = pieceChars ? () => window.__tessaryPostCall(message, pieceChars)
                        : () => window.webkit.messageHandlers.tessary.postMessage(message);
Promise.all([post(), post()]).then((replies) => {
  const failed = replies.find((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply).ok !== true);
  done(failed === undefined ? performance.now() - start : JSON.stringify(failed));
}, (e) => done(String(e)));
"""


def message_times_ms(path, since):
    """The median and longest handler time of the large messages (above 64 KiB: the calls or their
    pieces, not the probe's) appended to the timing file after offset `since` (not the replies' lines)."""
    with open(path) as times:
        times.seek(since)
        lines = [line.split() for line in times if line.strip()]
    large = sorted(float(fields[2]) for fields in lines if fields[0].isdigit() and int(fields[0]) > 64 * 1024)
    return (large[len(large) // 2], large[-1]) if large else (0.0, 0.0)


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def app_pid(world):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
            with open(f"/proc/{entry}/environ", "rb") as environ:
                env = environ.read()
        except OSError:
            continue
        if argv and argv[0].endswith(b"/tessary") and f"HOME={world.env['HOME']}".encode() in env:
            return int(entry)
    raise RuntimeError("the program's process was not found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--ways", default="single,512",
                        help="comma-separated: 'single' (one text a call) and piece sizes in Ki characters")
    options = parser.parse_args()
    ways = [("single", 0) if way == "single" else (f"pieces {way} Ki", int(way) * 1024)
            for way in options.ways.split(",")]
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(os.path.abspath(options.app), display)
    times_path = os.path.join(tempfile.mkdtemp(prefix="tessary-bench-"), "bridge-times.txt")
    open(times_path, "w").close()
    world.env["TESSARY_BRIDGE_TIMING"] = times_path
    try:
        session = world.start_session()
        session.switch_to_page("/index.html")
        pid = app_pid(world)
        for round_number in range(1, options.rounds + 1):
            for way, piece_chars in ways:
                session.run(MAKE_MESSAGE)
                session.switch_to_page("/tray-panel.html")
                session.run(START_PROBE)
                session.switch_to_page("/index.html")
                before = pss_kib(pid)
                since = os.path.getsize(times_path)
                # Two large calls can take longer than WebDriver's usual limits.
                session.command("POST", "/timeouts", {"script": 600000})
                took = session._request("POST", f"/session/{session.id}/execute/async",
                                        {"script": POST_TWO, "args": [piece_chars]}, timeout=600)
                if isinstance(took, str):
                    raise RuntimeError(f"{way}: a call failed: {took}")
                time.sleep(1)
                session.switch_to_page("/tray-panel.html")
                longest = session.run(STOP_PROBE)
                session.switch_to_page("/index.html")
                median, slowest = message_times_ms(times_path, since)
                print(f"round {round_number} {way:>14}: both answered after {took:8.0f} ms; "
                      f"longest small call {longest:7.0f} ms; large message in the handler median {median:5.1f} ms, "
                      f"longest {slowest:6.1f} ms; "
                      f"PSS {before // 1024} -> {pss_kib(pid) // 1024} MiB", flush=True)
    finally:
        world.close()
        shutil.rmtree(os.path.dirname(times_path), ignore_errors=True)
        for process in display_processes:
            run_e2e.stop_group(process)


if __name__ == "__main__":
    sys.exit(main())
