#!/usr/bin/env python3
"""Time from a window's call to its page drawn with content: the palette, a diff window and a
file-viewer window side by side, in one start of the real program.

One start under Xvfb + openbox (the harness of tests/e2e/run_e2e.py), driven through WebDriver as
the end-to-end tests are. Each round asks from the main window's page, as its buttons do:
  - "show_palette_window" (the palette is built ahead of time; each showing reuses it);
  - "open_diff_window" on a small generated repository (a new window each call);
  - "host:window.create" of a file-viewer window on a generated Markdown file (a new window each call);
and times, from the call, the window on screen (xdotool) and its page holding its content (read
through WebDriver, polled; each poll adds a few milliseconds). Windows opened are closed again
(the palette hidden, the others closed as by their title bar's button) before the next round.
Prints the median, minimum and maximum of --rounds rounds, and for the new windows where the time
goes, from the page's own timing entries: its navigation's start (the window and its view made),
the document received, its first module run, its interface texts in, its scripts run
(DOMContentLoaded), and the call's address handed to it. The program keeps one diff window and one
file viewer made ahead of time (hidden, page loaded); a call takes it, so these steps come before
the call (negative) and only the address and the content come after. Before each call the round
waits up to 10 s for that window to be ready (it is made again a second after one is taken), and
says so when it was not; --no-wait calls without waiting. For a window made ahead of time the
page also notes itself when it first holds its content ("in page"): WebDriver's polls wait while
the shared web process is busy, which adds to "content".

usage: bench/window_open.py --app build/tessary [--rounds 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402  (first: the e2e modules import from it)
import diff_e2e  # noqa: E402
from run_e2e import wait_for  # noqa: E402


def content_in(session, handle, script):
    """Whether the window's page holds its content (false while it has no page yet)."""
    try:
        session.command("POST", "/window", {"handle": handle})
        return bool(session.run(script))
    except AssertionError:
        return False


def page_address(session, handle):
    try:
        session.command("POST", "/window", {"handle": handle})
        return session.command("GET", "/url") or ""
    except AssertionError:
        return ""


def timed_open(world, session, main, call, title, content_script, address_prefix):
    """(ms to the window on screen, ms to its page holding content), from the call."""
    session.command("POST", "/window", {"handle": main})
    started = time.perf_counter()
    started_epoch = time.time()
    call()
    wait_for(lambda: world.visible(title), 30, f"{title} on screen")
    on_screen = time.perf_counter()

    # The window's page, found once (a window made ahead of time was there before the call), then
    # polled alone: each poll of every window would add tens of milliseconds.
    found = []

    def drawn():
        if not found:
            found.extend(handle for handle in session.window_handles()
                         if handle != main and page_address(session, handle).startswith(address_prefix))
        for handle in found:
            if content_in(session, handle, content_script):
                return handle
        return None
    handle = wait_for(drawn, 30, f"the page of {title}")
    done = time.perf_counter()
    return (on_screen - started) * 1000, (done - started) * 1000, handle, started_epoch


# The page's own milestones (epoch ms): its navigation's start, the document received, its first
# module run (the start-up mark "scripts-loaded"), the interface texts in ("texts-loaded"), and its
# scripts run (DOMContentLoaded waits for the module scripts).
MILESTONES = """
const n = performance.getEntriesByType('navigation')[0];
const mark = (name) => { const m = performance.getEntriesByName(name, 'mark')[0]; return m ? m.startTime : 0; };
const taken = mark('address-taken');
return [0, n.responseEnd, mark('scripts-loaded'), mark('texts-loaded'), n.domContentLoadedEventEnd, taken]
  .map(value => performance.timeOrigin + value).map((value, i) => i === 5 && !taken ? null : value);
"""


def made_ahead_ready(session, path):
    """The handle of the window made ahead of time for `path` once its page has loaded (its address
    has "?spare="), else None."""
    for handle in session.window_handles():
        try:
            session.command("POST", "/window", {"handle": handle})
            if (session.command("GET", "/url") or "").startswith("app://localhost" + path + "?spare="):
                return handle if session.run("return document.readyState === 'complete';") else None
        except AssertionError:
            continue
    return None


# In a window made ahead of time, the page notes itself when it first holds its content (epoch ms):
# the time WebDriver's polling adds (its requests wait while the shared web process is busy) is
# not in it.
NOTE_CONTENT = """
const holds = () => { CONTENT };
window.__benchContentAt = null;
const check = () => {
  if (window.__benchContentAt === null && holds()) window.__benchContentAt = performance.timeOrigin + performance.now();
};
new MutationObserver(check).observe(document.documentElement,
  {subtree: true, childList: true, attributes: true, characterData: true});
return true;
"""


def milestones(session, handle, started_epoch):
    """(navigation start, document, first module run, texts in, scripts run, address taken or
    None) in ms from the call."""
    session.command("POST", "/window", {"handle": handle})
    return [None if value is None else (value - started_epoch * 1000) for value in session.run(MILESTONES)]


def one_start(app, rounds, wait_made_ahead=True):
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    results = {}
    try:
        repo = diff_e2e._repository(world)
        notes = os.path.join(world.root, "notes.md")
        with open(notes, "w") as handle:
            handle.write("# Notes\n\n" + "\n".join(f"- item {n}" for n in range(200)) + "\n")
        session = world.start_session()
        main = session.switch_to_page("/index.html")
        reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
        if not reply.get("ok"):
            raise SystemExit(f"update_settings: {reply}")
        wait_for(lambda: world.visible(run_e2e.MAIN_TITLE), 30, "the main window")
        # The palette built and shown once, as after the first press; start-up over.
        session.invoke("show_palette_window")
        wait_for(lambda: world.visible(run_e2e.PALETTE_TITLE), 30, "the palette")
        session.invoke("hide_palette_window")
        wait_for(lambda: not world.visible(run_e2e.PALETTE_TITLE), 15, "the palette hidden")
        time.sleep(2)

        def palette():
            session.invoke("show_palette_window")

        def diff():
            session.invoke("open_diff_window", {"repoRoot": repo, "filePath": "a.txt"})

        def viewer(number):
            return lambda: session.invoke("host:window.create", {
                "label": f"file-viewer-{number}", "url": "/file-viewer?file=" + notes.replace("/", "%2F"),
                "title": "notes.md", "width": 800, "height": 600})

        kinds = [
            ("palette (shown again)", palette, run_e2e.PALETTE_TITLE,
             "return !!document.querySelector('[data-testid=\"palette-page\"]');", "hide_palette_window",
             "app://localhost/palette"),
            ("diff window (new)", diff, "^Diff: a.txt$",
             "const p = document.querySelector('[data-testid=\"diff-page\"]');"
             "return !!(p && !p.dataset.loading && document.querySelector('[data-testid=\"diff-region\"]'));",
             None, "app://localhost/diff?repo="),
            ("file-viewer window (new)", None, "^notes.md$",
             "const v = document.querySelector('.markdown-view'); return !!(v && v.textContent.includes('item 199'));",
             None, "app://localhost/file-viewer?file="),
        ]
        paths = {"diff window (new)": "/diff", "file-viewer window (new)": "/file-viewer"}
        for number in range(rounds):
            for name, call, title, script, close, address_prefix in kinds:
                ahead = None
                if wait_made_ahead and name in paths:
                    try:
                        ahead = wait_for(lambda: made_ahead_ready(session, paths[name]), 10, "")
                        session.run(NOTE_CONTENT.replace("CONTENT", script))
                    except AssertionError:
                        print(f"round {number + 1}: no {name} made ahead within 10 s", flush=True)
                on_screen, drawn, handle, started_epoch = timed_open(world, session, main, call or viewer(number),
                                                                     title, script, address_prefix)
                steps = milestones(session, handle, started_epoch) if close is None else [0.0] * 5 + [None]
                in_page = None
                if ahead is not None and ahead == handle:
                    session.command("POST", "/window", {"handle": handle})
                    noted = session.run("return window.__benchContentAt;")
                    in_page = None if noted is None else noted - started_epoch * 1000
                results.setdefault(name, []).append((on_screen, drawn, *steps, in_page))
                if close is None:  # as its title bar's close button
                    subprocess.run(["wmctrl", "-F", "-c", title.strip("^$")], env=world.env, timeout=10)
                else:
                    session.command("POST", "/window", {"handle": handle})
                    session.invoke(close)
                wait_for(lambda: not world.visible(title), 15, f"{title} closed")
                time.sleep(0.5)
            print(f"round {number + 1}: " + ", ".join(f"{name} {values[-1][1]:.0f} ms" for name, values in results.items())
                  + f", load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-wait", action="store_true", help="call without waiting for the windows made ahead")
    options = parser.parse_args()
    if os.environ.get("TESSARY_E2E_SESSION") != "1":
        env = dict(os.environ, TESSARY_E2E_SESSION="1")
        return subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env).returncode
    results = one_start(os.path.abspath(options.app), options.rounds, not options.no_wait)
    print(f"\n{'call to':28} {'on screen (median)':>19} {'content drawn: median':>22} {'min':>7} {'max':>7}")
    for name, values in results.items():
        shown = [value[0] for value in values]
        drawn = [value[1] for value in values]
        print(f"{name:28} {statistics.median(shown):17.0f}ms {statistics.median(drawn):20.0f}ms "
              f"{min(drawn):5.0f}ms {max(drawn):5.0f}ms")
    print(f"\nwhere a new window's time goes (medians, ms from the call; the palette's page is already loaded)")
    print(f"{'':28} {'navigation':>11} {'document':>9} {'first module':>13} {'texts in':>9} {'scripts run':>12} "
          f"{'address':>8} {'content':>8} {'in page':>8} {'made ahead':>11}")
    for name, values in results.items():
        if not any(value[2] for value in values):
            continue
        column = lambda index: statistics.median(value[index] for value in values)  # noqa: E731
        taken = [value[7] for value in values if value[7] is not None]
        address = f"{statistics.median(taken):8.0f}" if taken else f"{'-':>8}"
        ahead = sum(1 for value in values if value[2] < 0)
        noted = [value[8] for value in values if value[8] is not None]
        in_page = f"{statistics.median(noted):8.0f}" if noted else f"{'-':>8}"
        print(f"{name:28} {column(2):11.0f} {column(3):9.0f} {column(4):13.0f} {column(5):9.0f} {column(6):12.0f} "
              f"{address} {column(1):8.0f} {in_page} {ahead:>6} of {len(values)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
