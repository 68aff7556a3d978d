#!/usr/bin/env python3
"""Time from a window's call to its page drawn with its content: the palette, a diff window and a
file-viewer window side by side, in one start of the real program (and of an earlier build first,
with --before).

One start under Xvfb + openbox (the harness of tests/e2e/run_e2e.py), driven through WebDriver as
the end-to-end tests are. Each round asks from the main window's page, as its buttons do:
  - "show_palette_window" (the palette is built ahead of time; each showing reuses it);
  - "open_diff_window" on a small generated repository (a new window each call);
  - "host:window.create" of a file-viewer window on a generated Markdown file (a new window each call);
  - the same two again, each as two calls at once (the second right after the first has answered),
    timing the second call: a second window asked for before the first one's replacement is made.
The call's time is read in the main page, just before it posts the call. The window's own page
notes, with the same clock, when it is visible and holds its content and then when two frames
have begun since (the frame with the content has been drawn): "content drawn". The note is put in
the page before the call when the page is there already (the palette, windows made ahead of
time); a window made at the call gets it as soon as WebDriver finds its page, and when its content
was in by then the figure is the time of that finding (counted in "late"). WebDriver reads the
notes only after the windows are on screen, so its requests do not hold the pages up. "On
screen" is when xdotool (polled) first sees the window viewable.

Before each call the round waits up to 10 s for the windows made ahead of that kind to be ready
(two of each, one in an earlier build), and says so when they were not. Windows opened are closed
again (the palette hidden, the others closed as by their title bar's button) before the next call.
Prints the median, minimum and maximum of --rounds rounds, the medians of where the time goes in
the page (the address handed over, the content in the page, the page visible), and the private
memory of the program and its web processes once the windows made ahead are ready, after start-up
and after the rounds.

usage: bench/window_open.py --app build/tessary [--before old/tessary] [--rounds 5]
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

# Put in a page: notes (epoch ms) when it first holds its content, when it is visible, and when two
# frames have begun since both. `late` when the content was in before the note was put in.
NOTE_DRAWN = """
const holds = () => { CONTENT };
const now = () => performance.timeOrigin + performance.now();
const note = window.__bench = {content: null, visible: null, frame: null, drawn: null, late: holds()};
const check = () => {
  if (note.content === null && holds()) note.content = now();
  if (note.visible === null && document.visibilityState === 'visible') note.visible = now();
  if (note.content === null || note.visible === null || note.framed) return;
  note.framed = true;
  requestAnimationFrame(() => {
    note.frame = now();
    requestAnimationFrame(() => { note.drawn = now(); });
  });
};
new MutationObserver(check).observe(document.documentElement,
  {subtree: true, childList: true, attributes: true, characterData: true});
document.addEventListener('visibilitychange', check);
check();
return true;
"""

# Run in the main page: the call's time (epoch ms), then the call; with a second call, that one's
# time too, right after the first has answered.
CALLS = """
const done = arguments[arguments.length - 1];
const post = (call) => window.webkit.messageHandlers.tessary.postMessage(JSON.stringify(call));
const now = () => performance.timeOrigin + performance.now();
(async () => {
  const times = [];
  for (const call of arguments[0]) {
    times.push(now());
    const reply = await post(call);
    if (!reply || !reply.ok) throw new Error(JSON.stringify(reply));
  }
  return times;
})().then(done, (e) => done({failed: String(e)}));
"""

# From a call to WebDriver's first request to the pages after it (when the window was made ahead).
SETTLE_S = 2.0

ADDRESS_TAKEN = """
const mark = performance.getEntriesByName('address-taken', 'mark')[0];
return mark ? performance.timeOrigin + mark.startTime : null;
"""


def switch(session, handle):
    try:
        session.command("POST", "/window", {"handle": handle})
        return True
    except AssertionError:  # a window that closed meanwhile
        return False


def address_of(session, handle):
    if not switch(session, handle):
        return ""
    try:
        return session.command("GET", "/url") or ""
    except AssertionError:
        return ""


def made_ahead(session, path):
    """The handles of the windows made ahead of time for `path` whose pages have loaded."""
    ready = []
    for handle in session.window_handles():
        if address_of(session, handle).startswith("app://localhost" + path + "?spare="):
            try:
                if session.run("return document.readyState === 'complete';"):
                    ready.append(handle)
            except AssertionError:
                continue
    return ready


def note_pages(session, handles, content):
    for handle in handles:
        if switch(session, handle):
            session.run(NOTE_DRAWN.replace("CONTENT", content))


def find_page(session, prefix, known, content):
    """The handle of the page at `prefix`, noted (if it was not before the call)."""
    for handle in session.window_handles():
        if address_of(session, handle).startswith(prefix):
            if handle not in known:
                session.run(NOTE_DRAWN.replace("CONTENT", content))
            return handle
    return None


def read_note(session, handle, called):
    """(content drawn, content in, visible, address taken, late), ms from the call."""
    switch(session, handle)
    note = wait_for(lambda: (lambda n: n if n and n.get("drawn") else None)(session.run("return window.__bench;")),
                    30, "the content drawn")
    taken = session.run(ADDRESS_TAKEN)
    since = lambda value: None if value is None else value - called  # noqa: E731
    return (since(note["drawn"]), since(note["content"]), since(note["visible"]), since(taken), note["late"],
            since(note["frame"]))


def memory_mib(app):
    """Private memory (resident and swapped) of the program and every process below it, in MiB."""
    real = os.path.realpath(app)
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                parents[int(entry)] = int(handle.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    def program(pid):
        try:
            return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return None
    roots = [pid for pid in parents if program(pid) == real]
    tree, grew = set(roots), True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    total = 0
    for pid in tree:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as handle:
                total += sum(int(line.split()[1]) for line in handle
                             if line.startswith(("Private_Clean:", "Private_Dirty:", "Swap:")))
        except OSError:
            continue
    return total / 1024


def settled_memory(session, app):
    """memory_mib once the windows made ahead are ready (two of each, or after 10 s) and 3 s later."""
    for path in ("/diff", "/file-viewer"):
        try:
            wait_for(lambda: len(made_ahead(session, path)) >= 2, 10, "")
        except AssertionError:
            pass
    time.sleep(3)
    return memory_mib(app)


def one_start(app, rounds):
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    results = {}
    memory = []
    try:
        repo = diff_e2e._repository(world)
        notes = []
        for name in ("notes.md", "notes-2.md"):
            notes.append(os.path.join(world.root, name))
            with open(notes[-1], "w") as handle:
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
        palette = wait_for(lambda: next((h for h in session.window_handles()
                                         if address_of(session, h).startswith("app://localhost/palette")), None),
                           15, "the palette's page")
        time.sleep(2)
        memory.append(settled_memory(session, app))

        diff_content = ("const p = document.querySelector('[data-testid=\"diff-page\"]');"
                        "return !!(p && !p.dataset.loading && document.querySelector('[data-testid=\"diff-region\"]'));")
        viewer_content = ("const v = document.querySelector('.markdown-view');"
                          "return !!(v && v.textContent.includes('item 199'));")

        def diff(file):
            call = {"cmd": "open_diff_window", "args": {"repoRoot": repo, "filePath": file}}
            return call, f"^Diff: {file}$", lambda address: address.startswith("app://localhost/diff?") and \
                address.endswith("file=" + file)

        def viewer(label, path):
            address = "app://localhost/file-viewer?file=" + path.replace("/", "%2F")
            call = {"cmd": "host:window.create", "args": {
                "label": label, "url": address.removeprefix("app://localhost"), "title": os.path.basename(path),
                "width": 800, "height": 600, "minWidth": 500, "minHeight": 400}}
            return call, f"^{os.path.basename(path)}$", lambda at: at == address

        for number in range(rounds):
            stamp = f"{number}-{int(time.time())}"
            kinds = [
                ("palette (shown again)", None, [({"cmd": "show_palette_window"}, run_e2e.PALETTE_TITLE, None)],
                 "return !!document.querySelector('[data-testid=\"palette-page\"]');"),
                ("diff window (new)", "/diff", [diff("a.txt")], diff_content),
                ("diff, second at once", "/diff", [diff("b.txt"), diff("c.txt")], diff_content),
                ("file viewer (new)", "/file-viewer", [viewer(f"file-viewer-{stamp}-a", notes[0])], viewer_content),
                ("file viewer, second at once", "/file-viewer",
                 [viewer(f"file-viewer-{stamp}-b", notes[0]), viewer(f"file-viewer-{stamp}-c", notes[1])],
                 viewer_content),
            ]
            for name, path, calls, content in kinds:
                if path is None:
                    known = [palette]
                else:
                    try:
                        known = wait_for(lambda: (lambda r: r if len(r) >= len(calls) else None)(made_ahead(session, path)),
                                         10, "")
                    except AssertionError:
                        known = made_ahead(session, path)
                        print(f"round {number + 1}: {len(known)} {name} made ahead within 10 s", flush=True)
                note_pages(session, known, content)
                switch(session, main)
                times = session.run_async(CALLS, [call for call, *_ in calls])
                if isinstance(times, dict):
                    raise SystemExit(f"{name}: {times}")
                _, title, matches = calls[-1]
                called = times[-1]

                def found():
                    """The timed window's page; one made at the call is noted at once."""
                    if path is None:
                        return palette
                    for handle in session.window_handles():
                        if matches(address_of(session, handle)):
                            if handle not in known:
                                session.run(NOTE_DRAWN.replace("CONTENT", content))
                            return handle
                    return None
                # A window that may be made at the call is looked for at once; one made ahead
                # (noted already) only once it is on screen, so that nothing holds its page up.
                handle = wait_for(found, 30, f"the page of {title}") if len(known) < len(calls) else None
                wait_for(lambda: world.visible(title), 30, f"{title} on screen")
                on_screen = time.time() * 1000 - called
                if handle is None:
                    # WebDriver's requests go through the shared web process: none until the page
                    # has surely drawn.
                    time.sleep(max(0.0, called / 1000 + SETTLE_S - time.time()))
                    handle = wait_for(found, 30, f"the page of {title}")
                drawn, content_in, visible, taken, late, frame = read_note(session, handle, called)
                results.setdefault(name, []).append((on_screen, drawn, content_in, visible, taken, late,
                                                     handle in known, frame))
                for _, title_of, _ in calls:
                    if path is None:
                        switch(session, main)
                        session.invoke("hide_palette_window")
                    else:  # as its title bar's close button
                        subprocess.run(["wmctrl", "-F", "-c", title_of.strip("^$")], env=world.env, timeout=10)
                    wait_for(lambda: not world.visible(title_of), 15, f"{title_of} closed")
                time.sleep(0.5)
            print(f"round {number + 1}: " + ", ".join(f"{name} {values[-1][1]:.0f} ms" for name, values in results.items())
                  + f", load {os.getloadavg()[0]:.1f}", flush=True)
        memory.append(settled_memory(session, app))
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    return results, memory


def report(app, results, memory):
    print(f"\n{app}")
    print(f"{'call to':30} {'on screen':>10} {'content drawn: median':>22} {'min':>7} {'max':>7} "
          f"{'address':>8} {'in page':>8} {'visible':>8} {'frame':>8} {'made ahead':>11} {'late':>5}")
    for name, values in results.items():
        median = lambda index: statistics.median(v[index] for v in values if v[index] is not None)  # noqa: E731
        drawn = [value[1] for value in values]
        taken = [value[4] for value in values if value[4] is not None]
        address = f"{statistics.median(taken):6.0f}ms" if taken else f"{'-':>8}"
        ahead = sum(1 for value in values if value[6])
        late = sum(1 for value in values if value[5] and not value[6])
        print(f"{name:30} {median(0):8.0f}ms {statistics.median(drawn):20.0f}ms {min(drawn):5.0f}ms "
              f"{max(drawn):5.0f}ms {address} {median(2):6.0f}ms {median(3):6.0f}ms {median(7):6.0f}ms "
              f"{ahead:>6} of {len(values)} "
              f"{late:>5}")
    if len(memory) == 2:
        print(f"private memory of the program and its web processes, windows made ahead ready: "
              f"{memory[0]:.0f} MiB after start-up, {memory[1]:.0f} MiB after the rounds")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--before", help="an earlier build, measured first in the same run")
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun
    apps = [os.path.abspath(app) for app in (options.before, options.app) if app]
    measured = [(app, *one_start(app, options.rounds)) for app in apps]
    for app, results, memory in measured:
        report(app, results, memory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
