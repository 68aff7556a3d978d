#!/usr/bin/env python3
"""The app with large libraries and long histories, side by side in one run.

For each library size (0, 1,000, 10,000 and 100,000 snippets by default) a fresh data folder is
made: one start creates the database (and the owner's first snippet through the command router),
then the snippets are written straight into the SQLite file (tags on a third, usage rows on a
tenth, 20 pinned) and the app is started again on it under Xvfb + openbox (the harness of
tests/e2e/run_e2e.py). Measured, with the page's clock where a page is involved:
- start: from starting the app until the main page has drawn its workspace and answers a script;
  then, 8 s later, how long a trivial script takes to answer (liveness while the pages digest);
- palette (last, as it leaves the driver on its page): the whole library's search reply (its size,
  the time to its answer on the page and one JSON.parse of it, for where the time goes); shortcut
  press to the palette drawn with rows (the frame after rows, or the empty list's text, exist) and
  the longest frame in the 2 s after it (the appearance's own load read and swapped in); each typed
  character to the list redrawn (p50/p99; includes the palette's 150 ms typing delay, also shown
  without it), the first character typed over the whole library likewise, and the longest frame
  while Down, then Up, is held at key-repeat speed (30 presses a second);
- library: "/library" pushed until its first row is drawn; the longest frame while its list is
  scrolled from top to bottom in 200 steps (at least a screen each, one step per frame);
- Commands panel: the panel opened in the workspace until its first row is drawn, and the longest
  frame while its list is scrolled from top to bottom as the library's is;
- memory: resident size of the web process (all windows share it) once the pages are loaded, and
  again after 30 s left alone.
Then one more data folder with 2,000 schedules of 200 executions each: "/schedules" pushed until
its first schedule is drawn, one schedule's run history until its rows are drawn, the page
pushed again (after "/") until drawn, and its flow mode first chosen until the flow view is drawn.
With --rounds N this part is measured N times per build, the builds taking turns, and medians
shown (a shared machine's load moves single figures a lot).

With --before <binary> an earlier build is measured the same way in the same run, first.
The whole library's reply is measured as one text and, where the build takes it, in pieces as the
page bridge asks for it ("as pieces"), each with the main page's longest frame meanwhile.
--sizes "" leaves out the library sizes (the schedules part alone); --schedules 0 the schedules.

usage: bench/library_scale.py --app build/tessary [--before old/tessary] [--sizes 0,1000,10000,100000]
       [--rounds 1]
"""
import argparse
import os
import sqlite3
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
from palette_e2e import PALETTE_SHORTCUT, _type, xdotool  # noqa: E402
from schedules_scale_e2e import write_schedules  # noqa: E402

NEVER = float("inf")
SCRIPT_PATIENCE = 30.0  # seconds a page may take to answer before the figure is "> 30 s"
SETTLE_SECONDS = 30  # seconds the pages are left alone before memory is read again

FIRST_ROW_DRAWN = """
const [selector, patience, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const started = performance.now();
const poll = () => {
  if (document.querySelector(selector)) requestAnimationFrame(() => done(performance.now() - started));
  else if (performance.now() - started > patience) done(null);
  else requestAnimationFrame(poll);
};
poll();
"""

PUSH_ROUTE = """
const [path, selector, patience, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
const started = performance.now();
history.pushState({}, "", path);
dispatchEvent(new PopStateEvent("popstate"));
const poll = () => {
  if (document.querySelector(selector)) requestAnimationFrame(() => done(performance.now() - started));
  else if (performance.now() - started > patience) done(null);
  else requestAnimationFrame(poll);
};
poll();
"""

# The workspace's Commands panel opened from its rail until its first row is drawn.
OPEN_COMMANDS = """
const [patience, done] = [arguments[0], arguments[arguments.length - 1]];
const started = performance.now();
document.querySelector('.side-panels__rail button[aria-label="Commands"]').click();
const poll = () => {
  if (document.querySelector('.commands-row, .commands-hint')) requestAnimationFrame(() => done(performance.now() - started));
  else if (performance.now() - started > patience) done(null);
  else requestAnimationFrame(poll);
};
poll();
"""

# The palette notes each appearance: its focus, and the frame after its rows are in the page.
APPEARANCE_RECORDER = """
window.__appear = [];
window.addEventListener('focus', () => {
  const started = performance.now();
  const poll = () => {
    if (document.querySelector('.palette__row, .palette__empty')) requestAnimationFrame(() => window.__appear.push(performance.now() - started));
    else if (performance.now() - started < 60000) requestAnimationFrame(poll);
  };
  poll();
}, true);
return true;
"""

KEY_RECORDER = """
window.__samples = [];
const input = document.querySelector('[data-testid="palette-input"]');
const list = document.querySelector('.palette');
const signature = () => (document.querySelector('[data-testid="palette-count"]')?.textContent ?? '') + '|' +
  (document.querySelector('.palette__row-title')?.textContent ?? '');
let pending = null;
input.addEventListener('keydown', () => { pending = {start: performance.now(), before: signature()}; }, true);
new MutationObserver(() => {
  if (pending && signature() !== pending.before) {
    window.__samples.push(performance.now() - pending.start);
    pending = null;
  }
}).observe(list, {subtree: true, childList: true, characterData: true});
return true;
"""

FRAME_RECORDER = """
window.__frames = {last: performance.now(), longest: 0, running: true};
const tick = (now) => {
  const f = window.__frames;
  f.longest = Math.max(f.longest, now - f.last);
  f.last = now;
  if (f.running) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
"""
STOP_FRAMES = "window.__frames.running = false; return window.__frames.longest;"

# The whole library's search reply (in the hidden palette's page): size, answer time, one parse.
# arguments[0]: "text" posts the call asking for one text; "pieces" posts it the way the page
# bridge does, asking for a long reply in pieces (null when the host does not take that).
WHOLE_REPLY = """
const [form, done] = [arguments[0], arguments[arguments.length - 1]];
const call = JSON.stringify({cmd: 'search_snippets', args: {query: ''}, replyAs: form});
const post = form === 'text' ? (text) => window.webkit.messageHandlers.tessary.postMessage(text)
                             : (text) => window.__tessaryPostCall(text);
const started = performance.now();
post(call).then((text) => {
  const answered = performance.now();
  if (typeof text !== 'string') return done(null);
  window.__wholeText = text;
  done([text.length / 1048576, answered - started]);
}, (error) => done(null));
"""
# One parse of that reply, once the frames are no longer noted.
PARSE_WHOLE = """
const started = performance.now();
JSON.parse(window.__wholeText);
delete window.__wholeText;
return performance.now() - started;
"""

# The schedules page's flow mode chosen for the first time until the flow view is drawn.
FLOW_CHOSEN = """
const [patience, done] = [arguments[0], arguments[arguments.length - 1]];
const started = performance.now();
document.querySelector('[data-testid="mode-flow"]').click();
const poll = () => {
  if (document.querySelector('[data-testid="flow-view"], [data-testid="flow-templates"]'))
    requestAnimationFrame(() => done(performance.now() - started));
  else if (performance.now() - started > patience) done(null);
  else requestAnimationFrame(poll);
};
poll();
"""

SCROLL_THROUGH = """
const [selector, done] = [arguments[0], arguments[arguments.length - 1]];
const scroller = document.querySelector(selector);
if (!scroller) return done(null);
let last = performance.now(), longest = 0;
const step = (now) => {
  longest = Math.max(longest, now - last);
  last = now;
  if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) return done(longest);
  // 200 steps from top to bottom whatever the length: each frame lands on rows not drawn before.
  scroller.scrollTop += Math.max(scroller.clientHeight, scroller.scrollHeight / 200);
  requestAnimationFrame(step);
};
requestAnimationFrame((now) => { last = now; scroller.scrollTop = 0; requestAnimationFrame(step); });
"""


def timed(call):
    """Seconds a WebDriver call took, or NEVER when the page did not answer within its patience."""
    started = time.time()
    try:
        call()
    except Exception:  # a time-out of the driver's request
        return NEVER
    return time.time() - started


# ---------------------------------------------------------------- data

def first_start(app, world):
    """Creates the database, finishes the first run and makes one snippet and one schedule so that
    the owner and the columns are the app's own."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
    assert reply.get("ok"), reply
    reply = session.invoke("create_snippet", {"input": {"title": "seed", "command": "echo seed"}})
    assert reply.get("ok"), reply
    reply = session.invoke("create_schedule", {"input": {
        "name": "seed", "command": "true", "cronExpression": "0 0 1 1 *"}})
    assert reply.get("ok"), reply
    session.close()
    world.session = None
    for process in world.processes[1:]:
        run_e2e.stop_group(process)
    del world.processes[1:]
    time.sleep(0.5)


def write_library(database, count):
    db = sqlite3.connect(database)
    owner = db.execute("SELECT owner_id FROM snippets LIMIT 1").fetchone()[0]
    db.execute("DELETE FROM snippets")
    now = int(time.time() * 1000)
    db.executemany("INSERT INTO tags (id, name, color, owner_id) VALUES (?, ?, NULL, ?)",
                   [(f"tag-{t}", f"topic{t}", owner) for t in range(30)])
    rows = ((f"snip-{i:06d}", f"bench item {i:06d}", f"echo run {i:06d} --flag | grep -v skip", None, int(i < 20),
             now - i * 1000, now - i * 1000, owner) for i in range(count))
    db.executemany("INSERT INTO snippets (id, title, command, notes, is_pinned, created_at, updated_at, owner_id) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
    db.executemany("INSERT INTO snippet_tags (snippet_id, tag_id) VALUES (?, ?)",
                   ((f"snip-{i:06d}", f"tag-{i % 30}") for i in range(0, count, 3)))
    db.executemany("INSERT INTO usages (id, snippet_id, action, used_at, owner_id) VALUES (?, ?, 'copy', ?, ?)",
                   ((f"use-{i}", f"snip-{i:06d}", now - i, owner) for i in range(0, count, 10)))
    db.commit()
    db.close()


# ---------------------------------------------------------------- measures

def web_process_rss_mib(world):
    """Resident size of this app's web processes (WebKit's content processes), in MiB: those with
    its home in their environment, not those of other apps measured or tested meanwhile."""
    home = f"HOME={world.env['HOME']}\0".encode()
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            if b"WebKitWebProcess" not in cmdline:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if home not in f.read():
                    continue
            with open(f"/proc/{entry}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def measure_start(world):
    started = time.time()
    session = world.start_session()
    session.switch_to_page("/index.html")
    drawn = None
    deadline = time.time() + 180
    while time.time() < deadline:
        try:
            if session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"):
                drawn = time.time() - started
                break
        except AssertionError:
            pass
        time.sleep(0.02)
    time.sleep(8)
    answer = timed(lambda: session.run("return 1;"))
    return session, (drawn * 1000 if drawn else NEVER), answer * 1000


def measure_palette(world, session, size):
    figures = {}
    reply = session.invoke("register_shortcut", {"shortcut": PALETTE_SHORTCUT})
    assert reply.get("ok"), reply
    run_e2e.wait_for(lambda: run_e2e.window_ids(world, run_e2e.PALETTE_TITLE, only_visible=False), 30,
                     "the palette built hidden")
    target = run_e2e.Target(world, "editor", "Editor")
    main_window = session.command("GET", "/window")
    session.switch_to_page("/palette")
    palette_window = session.command("GET", "/window")
    session.run(APPEARANCE_RECORDER)
    # Meanwhile the main window's page (shown) notes its frames: how long the web process every
    # window shares was held.
    for form in ("text", "pieces"):
        session.command("POST", "/window", {"handle": main_window})
        session.run(FRAME_RECORDER)
        session.command("POST", "/window", {"handle": palette_window})
        reply = answered(lambda: session.run_async(WHOLE_REPLY, form))
        time.sleep(0.5)
        session.command("POST", "/window", {"handle": main_window})
        longest = answered(lambda: session.run(STOP_FRAMES))
        session.command("POST", "/window", {"handle": palette_window})
        if reply != NEVER:
            parse = answered(lambda: session.run(PARSE_WHOLE))
            if form == "text":
                figures["whole-library reply (MiB)"] = [reply[0]]
                figures["whole-library reply: one parse"] = [parse]
            figures[f"whole-library reply as {form}: answered"] = [reply[1]]
            figures[f"whole-library reply as {form}: main's longest frame"] = [longest]
        time.sleep(1)
    appearances = []
    after_appearing = []
    for _ in range(3):
        target.activate(world)
        time.sleep(0.5)
        before = len(session.run("return window.__appear;") or [])
        run_e2e.press_palette_shortcut(world)
        try:
            run_e2e.wait_for(lambda: len(session.run("return window.__appear;")) > before, SCRIPT_PATIENCE,
                             "the palette's rows")
            appearances.append(session.run("return window.__appear;")[-1])
            session.run(FRAME_RECORDER)
            time.sleep(2)
            after_appearing.append(session.run(STOP_FRAMES))
        except Exception:
            appearances.append(NEVER)
    figures["palette shown with rows"] = appearances
    figures["2 s after shown: longest frame"] = after_appearing
    try:
        if size == 0:
            raise RuntimeError("no rows to type over")
        _type(world, "00")
        time.sleep(2)
        session.run(KEY_RECORDER)
        count = 0
        for round_number in range(6):
            for key in (str(1 + round_number % 8), "BackSpace"):
                xdotool(world.env, "key", key)
                count += 1
                run_e2e.wait_for(lambda: len(session.run("return window.__samples;")) >= count, SCRIPT_PATIENCE,
                                 "the list to change")
        figures["typed key to list"] = session.run("return window.__samples;")
        for _ in range(4):
            xdotool(world.env, "key", "BackSpace")
        time.sleep(2)
        session.run(FRAME_RECORDER)
        xdotool(world.env, "key", "--delay", "33", *(["Down"] * 60))
        time.sleep(0.3)
        figures["Down held: longest frame"] = [session.run(STOP_FRAMES)]
        session.run(FRAME_RECORDER)
        xdotool(world.env, "key", "--delay", "33", *(["Up"] * 60))
        time.sleep(0.3)
        figures["Up held: longest frame"] = [session.run(STOP_FRAMES)]
        # The first character typed over the whole library (then taken back, and the library
        # reloaded), each key's interval until the list changed.
        first_keys = []
        for digit in ("7", "3", "5", "8"):
            count = len(session.run("return window.__samples;"))
            xdotool(world.env, "key", digit)
            run_e2e.wait_for(lambda: len(session.run("return window.__samples;")) > count, SCRIPT_PATIENCE,
                             "the list to change")
            first_keys.append(session.run("return window.__samples;")[count])
            time.sleep(1)
            xdotool(world.env, "key", "BackSpace")
            time.sleep(2)
        figures["first key over whole library"] = first_keys
    except Exception as error:
        print(f"  palette keys: {error}", flush=True)
    xdotool(world.env, "key", "Escape")
    return figures


def answered(call):
    """A page's figure, or NEVER when it did not answer (a busy page leaves the driver waiting)."""
    try:
        value = call()
    except Exception:
        return NEVER
    return value if value is not None else NEVER


def measure_pages(session):
    figures = {}
    patience = SCRIPT_PATIENCE * 1000
    figures["library opened"] = [answered(lambda: session.run_async(
        PUSH_ROUTE, "/library", ".snippet-row, [data-testid=\"library-empty\"]", patience))]
    time.sleep(1)
    figures["library scrolled: longest frame"] = [answered(lambda: session.run_async(SCROLL_THROUGH, ".snippet-list__scroller"))]
    answered(lambda: session.run_async(PUSH_ROUTE, "/", "[data-testid=\"workspace-slot\"]", patience))
    time.sleep(1)
    figures["Commands panel opened"] = [answered(lambda: session.run_async(OPEN_COMMANDS, patience))]
    time.sleep(1)
    figures["Commands scrolled: longest frame"] = [answered(lambda: session.run_async(SCROLL_THROUGH, ".commands-list"))]
    session.run("document.querySelector('.side-panels__rail button[aria-pressed=\"true\"]')?.click(); return 1;")
    time.sleep(0.5)
    return figures


def measure_size(app, size):
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    try:
        first_start(app, world)
        write_library(world.database(), size)
        session, drawn, answer = measure_start(world)
        figures = {"start to workspace drawn": [drawn], "script answered 8 s after start": [answer]}
        figures.update(measure_pages(session))
        try:
            figures.update(measure_palette(world, session, size))
        except Exception as error:
            print(f"  palette: {error}", flush=True)
            figures.setdefault("palette shown with rows", [NEVER])
        figures["web process RSS (MiB)"] = [web_process_rss_mib(world)]
        # The same once the pages have been left alone for a while: what they keep, without the
        # garbage of the measures above (among them the bench's own parses of the whole reply).
        time.sleep(SETTLE_SECONDS)
        figures[f"web process RSS {SETTLE_SECONDS} s later (MiB)"] = [web_process_rss_mib(world)]
        return figures
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)


def measure_schedules(app, schedules, executions):
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    try:
        first_start(app, world)
        write_schedules(world.database(), schedules, executions)
        session, _, _ = measure_start(world)
        patience = SCRIPT_PATIENCE * 1000
        opened = answered(lambda: session.run_async(PUSH_ROUTE, "/schedules", "[data-testid^=\"schedule-item-\"]", patience))
        time.sleep(1)
        history = answered(lambda: session.run_async(
            "const done = arguments[arguments.length - 1]; const started = performance.now();"
            "document.querySelector('[data-testid=\"schedule-item-big-00000\"]').click();"
            "const poll = () => { if (document.querySelectorAll('.sched-execution').length > 0)"
            " requestAnimationFrame(() => done(performance.now() - started));"
            " else if (performance.now() - started > 30000) done(null); else requestAnimationFrame(poll); }; poll();"))
        time.sleep(1)
        session.run("history.pushState({}, '', '/'); dispatchEvent(new PopStateEvent('popstate')); return true;")
        time.sleep(2)
        again = answered(lambda: session.run_async(PUSH_ROUTE, "/schedules", "[data-testid^=\"schedule-item-\"]", patience))
        time.sleep(1)
        flow = answered(lambda: session.run_async(FLOW_CHOSEN, patience))
        return {f"schedules page opened ({schedules})": [opened], f"run history drawn ({executions} runs)": [history],
                "schedules page opened again": [again], "flow mode first chosen": [flow]}
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def show(samples):
    if not samples:
        return "-"
    if any(s == NEVER for s in samples):
        return "> 30 s"
    if len(samples) >= 6:
        return f"p50 {statistics.median(samples):.0f} p99 {percentile(samples, 0.99):.0f}"
    return f"{statistics.median(samples):.0f}" if len(samples) == 1 else f"{statistics.median(samples):.0f} (max {max(samples):.0f})"


def measure_app(app, sizes):
    table = {}
    for size in sizes:
        print(f"{app}: {size} snippets", flush=True)
        table[size] = measure_size(app, size)
    return table


def measure_schedules_rounds(tables, apps, rounds, schedules, executions):
    """The schedules part, `rounds` times per build, the builds taking turns (none for 0 schedules)."""
    for round_index in range(rounds if schedules > 0 else 0):
        for (_, app), table in zip(apps, tables):
            print(f"{app}: schedules, round {round_index + 1}", flush=True)
            for name, samples in measure_schedules(app, schedules, executions).items():
                table.setdefault("schedules", {}).setdefault(name, []).extend(samples)


def print_table(title, table, sizes):
    print(title)
    names = list(dict.fromkeys(name for size in sizes for name in table[size]))
    print(f"{'measure (ms unless noted)':<38}" + "".join(f"{size:>22,}" for size in sizes))
    for name in names:
        print(f"{name:<38}" + "".join(f"{show(table[size].get(name, [])):>22}" for size in sizes))
    for name in ("typed key to list", "first key over whole library") if sizes else ():
        typed = [table[size].get(name, []) for size in sizes]
        print(f"{name[:24] + ', less 150 ms':<38}" + "".join(
            f"{show([s - 150 for s in samples]) if samples else '-':>22}" for samples in typed))
    for name, samples in table.get("schedules", {}).items():
        print(f"{name:<38}{show(samples):>22}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--before", help="an earlier build measured in the same run")
    parser.add_argument("--sizes", default="0,1000,10000,100000")
    parser.add_argument("--schedules", type=int, default=2000, help="0 leaves the schedules out")
    parser.add_argument("--executions", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=1, help="rounds of the schedules part per build")
    options = parser.parse_args()
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun
    sizes = [int(text) for text in options.sizes.split(",") if text.strip()]
    apps = [("before", os.path.abspath(options.before))] if options.before else []
    apps.append(("after" if options.before else "app", os.path.abspath(options.app)))
    tables = [(f"{name}: {app}", measure_app(app, sizes)) for name, app in apps]
    measure_schedules_rounds([table for _, table in tables], apps, options.rounds, options.schedules, options.executions)
    for title, table in tables:
        print_table(title, table, sizes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
