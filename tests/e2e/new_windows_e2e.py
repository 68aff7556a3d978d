"""End-to-end checks of the diff and file-viewer windows, which the program makes ahead of time:
each call gets a window of its own (label, title, address, size, place and content), two calls at
once as well, a closed one is destroyed and never comes back, and a window waiting for its call
shows nothing of any other.

These tests use the harness of run_e2e.py; that module collects them with
`from new_windows_e2e import *` before it lists its TESTS.
"""
import os
import subprocess
import time

from diff_e2e import _repository
from run_e2e import expect_equal, wait_for, window_ids, xdotool

# Records, in the page of a waiting window, every content it ever shows: `probe` names what is
# shown (null for nothing), each change is kept once.
RECORD_SHOWN = """
const probe = () => { PROBE };
window.__e2eShown = [];
const note = () => {
  const shown = probe();
  if (shown !== null && window.__e2eShown[window.__e2eShown.length - 1] !== shown) window.__e2eShown.push(shown);
};
note();
new MutationObserver(note).observe(document.documentElement,
  {subtree: true, childList: true, attributes: true, characterData: true});
return true;
"""

DIFF_SHOWN = ("const page = document.querySelector('[data-testid=\"diff-page\"]');"
              "return page && page.dataset.file ? page.dataset.file : null;")
DIFF_DRAWN = ("const page = document.querySelector('[data-testid=\"diff-page\"]');"
              "const region = document.querySelector('[data-testid=\"diff-region\"]');"
              "return page && region && !page.dataset.loading ? page.dataset.file : null;")
VIEWER_SHOWN = "const heading = document.querySelector('.markdown-view h1'); return heading ? heading.textContent : null;"


def _encoded(text):
    return "".join(c if c.isalnum() or c in "-._~" else "".join(f"%{b:02X}" for b in c.encode()) for c in text)


# The windows the program keeps made ahead of time of each kind.
MADE_AHEAD_PER_KIND = 2


def _pages(session, prefix):
    """The handles of the windows whose page address starts with `prefix`."""
    found = []
    for handle in session.window_handles():
        try:
            session.command("POST", "/window", {"handle": handle})
            if (session.command("GET", "/url") or "").startswith("app://localhost" + prefix):
                found.append(handle)
        except AssertionError:  # a window that closed meanwhile
            continue
    return found


def _page(session, prefix):
    """The handle of the window whose page address starts with `prefix` (the session's window
    from now on), or None."""
    handle = next(iter(_pages(session, prefix)), None)
    if handle is not None:
        session.command("POST", "/window", {"handle": handle})
    return handle


def _waiting(session, path, count=1):
    """The handles of the windows made ahead of time for `path`, once `count` of their pages have
    loaded."""
    def loaded():
        handles = []
        for handle in _pages(session, path + "?spare="):
            try:
                session.command("POST", "/window", {"handle": handle})
                if session.run("return document.readyState === 'complete';"):
                    handles.append(handle)
            except AssertionError:
                continue
        return handles if len(handles) >= count else None
    return wait_for(loaded, 30, f"{count} windows made ahead of time for {path}")


def _record_shown(session, handles, shown):
    """Checks that the waiting windows show nothing, records from now on everything they show, and
    answers when each page was made (epoch ms)."""
    made_at = {}
    for handle in handles:
        session.command("POST", "/window", {"handle": handle})
        expect_equal(session.run(shown), None, "content in a window made ahead")
        session.run(RECORD_SHOWN.replace("PROBE", shown))
        made_at[handle] = session.run("return performance.timeOrigin;")
    return made_at


def _shown_by(session, handle):
    session.command("POST", "/window", {"handle": handle})
    return session.run("return window.__e2eShown;")


def _geometry(world, window):
    shell = dict(line.split("=", 1) for line in xdotool(world, "getwindowgeometry", "--shell", str(window)).split())
    return tuple(int(shell[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def test_each_diff_and_file_viewer_call_gets_a_window_of_its_own(world):
    repo = _repository(world)
    for name, heading in (("one.md", "First notes"), ("two.md", "Second notes")):
        with open(os.path.join(world.root, name), "w") as handle:
            handle.write(f"# {heading}\n\nSome text.\n")
    session = world.start_session()
    main = session.switch_to_page("/index.html")
    path_of = _encoded(repo)

    def open_diff(file):
        return lambda: session.invoke("open_diff_window", {"repoRoot": repo, "filePath": file})

    def open_viewer(label, name):
        return lambda: session.invoke("host:window.create", {
            "label": label, "url": "/file-viewer?file=" + _encoded(os.path.join(world.root, name)),
            "title": name, "width": 800, "height": 600, "minWidth": 500, "minHeight": 400})

    viewer_labels = [f"file-viewer-{int(time.time() * 1000)}", f"file-viewer-{int(time.time() * 1000) + 1}"]
    # kind: the page path, the page's drawn and shown probes, the size, and two calls with what each
    # must give: its label, title, address, content.
    kinds = [
        ("/diff", DIFF_DRAWN, DIFF_SHOWN, (900, 700), [
            (open_diff("b.txt"), "diff-0", "Diff: b.txt", f"/diff?repo={path_of}&file=b.txt", "b.txt"),
            (open_diff("c.txt"), "diff-1", "Diff: c.txt", f"/diff?repo={path_of}&file=c.txt", "c.txt"),
        ]),
        ("/file-viewer", VIEWER_SHOWN, VIEWER_SHOWN, (800, 600), [
            (open_viewer(viewer_labels[0], "one.md"), viewer_labels[0], "one.md",
             "/file-viewer?file=" + _encoded(os.path.join(world.root, "one.md")), "First notes"),
            (open_viewer(viewer_labels[1], "two.md"), viewer_labels[1], "two.md",
             "/file-viewer?file=" + _encoded(os.path.join(world.root, "two.md")), "Second notes"),
        ]),
    ]
    screen = None
    for path, drawn, shown, size, calls in kinds:
        closed = []  # (X window, page handle) of the windows of this kind already closed
        for call, label, title, address, content in calls:
            # Nothing shown in the waiting windows yet, and everything they show from now recorded.
            waiting = _waiting(session, path, MADE_AHEAD_PER_KIND)
            made_at = _record_shown(session, waiting, shown)

            session.command("POST", "/window", {"handle": main})
            called_at = time.time() * 1000
            expect_equal(call(), {"ok": True, "value": None}, f"the call for {title}")
            wait_for(lambda: world.visible(f"^{title}$"), 15, f"{title} on screen")
            windows = window_ids(world, f"^{title}$")
            expect_equal(len(windows), 1, f"windows titled {title}")

            # The window made ahead took the call: its address, its content and nothing else, ever.
            handle = wait_for(lambda: _page(session, address), 15, f"the page at {address}")
            expect_equal(handle in waiting, True, f"the page of {title} is one made ahead of time")
            expect_equal(made_at[handle] < called_at, True, f"the page of {title} loaded before the call")
            expect_equal(session.command("GET", "/url"), "app://localhost" + address, f"the address of {title}")
            wait_for(lambda: session.run(drawn) == content, 20, f"{content} drawn in {title}")
            expect_equal(session.run("return window.__e2eShown;"), [content], f"what {title} has ever shown")
            for other in waiting:  # the windows not taken still wait, showing nothing
                if other != handle:
                    expect_equal(_shown_by(session, other), [], f"what a window made ahead showed beside {title}")
            session.command("POST", "/window", {"handle": handle})
            # Its label is the call's: the permission check names it.
            expect_equal(session.invoke("create_terminal_session", {}),
                         {"ok": False, "error": f'Not allowed: window "{label}" may not call "create_terminal_session"'},
                         f"a refused call from {title}")
            # Its size is the call's, and it is centred on the screen.
            if screen is None:
                screen = tuple(int(v) for v in xdotool(world, "getdisplaygeometry").split())
            left, top, width, height = _geometry(world, windows[0])
            expect_equal((width, height), size, f"the size of {title}")
            off = (abs(left + width // 2 - screen[0] // 2), abs(top + height // 2 - screen[1] // 2))
            if off[0] > 30 or off[1] > 60:
                raise AssertionError(f"{title} is not centred: {left},{top} {width}x{height} on {screen}")
            for window, page in closed:  # a window closed before is not this one
                expect_equal(window != windows[0] and page != handle, True, f"{title} reusing a closed window")

            if path == "/file-viewer" and label == viewer_labels[1]:
                # A label in use is refused, and the window made ahead stays waiting.
                session.command("POST", "/window", {"handle": main})
                expect_equal(open_viewer(label, "one.md")(),
                             {"ok": False, "error": f"Failed to create window: Window already exists: {label}"},
                             "a second window with a label in use")
                expect_equal(window_ids(world, "^one.md$", only_visible=False), [], "a window for the refused call")

            # Closed as by its title bar's button: gone, not hidden.
            subprocess.run(["wmctrl", "-F", "-c", title], env=world.env, timeout=10)
            wait_for(lambda: not window_ids(world, f"^{title}$", only_visible=False), 15, f"{title} destroyed")
            wait_for(lambda: handle not in session.window_handles(), 15, f"the page of {title} gone")
            closed.append((windows[0], handle))
        # New windows are waiting again, showing nothing of the windows before them.
        for waiting in _waiting(session, path, MADE_AHEAD_PER_KIND):
            session.command("POST", "/window", {"handle": waiting})
            expect_equal(session.run(shown), None, f"content in a new window made ahead for {path}")
            expect_equal(all(waiting != page for _, page in closed), True, f"the window made ahead for {path} is new")


# Run in the main page: the calls one right after the other (each once the one before has
# answered), as two quick clicks make them; answers their replies.
CALLS_AT_ONCE = """
const done = arguments[arguments.length - 1];
const post = (call) => window.webkit.messageHandlers.tessary.postMessage(JSON.stringify(call));
(async () => {
  const replies = [];
  for (const call of arguments[0]) replies.push(await post(call));
  return replies;
})().then(done, (e) => done({rejected: String(e)}));
"""


def test_two_calls_at_once_each_get_a_window_made_ahead_of_its_own(world):
    repo = _repository(world)
    files = []
    for name, heading in (("left.md", "Left notes"), ("right.md", "Right notes")):
        files.append(os.path.join(world.root, name))
        with open(files[-1], "w") as handle:
            handle.write(f"# {heading}\n\nSome text.\n")
    session = world.start_session()
    main = session.switch_to_page("/index.html")
    path_of = _encoded(repo)

    def diff(file, label):
        return ({"cmd": "open_diff_window", "args": {"repoRoot": repo, "filePath": file}},
                label, f"Diff: {file}", f"/diff?repo={path_of}&file={file}", file)

    def viewer(label, path, heading):
        address = "/file-viewer?file=" + _encoded(path)
        return ({"cmd": "host:window.create", "args": {"label": label, "url": address, "title": os.path.basename(path),
                                                       "width": 800, "height": 600}},
                label, os.path.basename(path), address, heading)

    # kind: the page path, its drawn and shown probes, and the two calls with what each must give:
    # its label, title, address and content.
    kinds = [
        ("/diff", DIFF_DRAWN, DIFF_SHOWN, [diff("b.txt", "diff-0"), diff("c.txt", "diff-1")]),
        ("/file-viewer", VIEWER_SHOWN, VIEWER_SHOWN,
         [viewer("file-viewer-left", files[0], "Left notes"), viewer("file-viewer-right", files[1], "Right notes")]),
    ]
    for path, drawn, shown, calls in kinds:
        waiting = _waiting(session, path, MADE_AHEAD_PER_KIND)
        made_at = _record_shown(session, waiting, shown)
        session.command("POST", "/window", {"handle": main})
        called_at = time.time() * 1000
        expect_equal(session.run_async(CALLS_AT_ONCE, [call for call, *_ in calls]),
                     [{"ok": True, "value": None}] * len(calls), f"two calls at once for {path}")
        taken = []
        for _, label, title, address, content in calls:
            wait_for(lambda: world.visible(f"^{title}$"), 15, f"{title} on screen")
            expect_equal(len(window_ids(world, f"^{title}$")), 1, f"windows titled {title}")
            handle = wait_for(lambda: _page(session, address), 15, f"the page at {address}")
            expect_equal(handle in waiting and made_at[handle] < called_at, True,
                         f"the page of {title} is one made ahead of time")
            expect_equal(handle in taken, False, f"{title} in a window of its own")
            taken.append(handle)
            expect_equal(session.command("GET", "/url"), "app://localhost" + address, f"the address of {title}")
            wait_for(lambda: session.run(drawn) == content, 20, f"{content} drawn in {title}")
            expect_equal(session.run("return window.__e2eShown;"), [content], f"what {title} has ever shown")
            expect_equal(session.invoke("create_terminal_session", {}),
                         {"ok": False, "error": f'Not allowed: window "{label}" may not call "create_terminal_session"'},
                         f"a refused call from {title}")
        for _, _, title, _, _ in calls:
            subprocess.run(["wmctrl", "-F", "-c", title], env=world.env, timeout=10)
            wait_for(lambda: not window_ids(world, f"^{title}$", only_visible=False), 15, f"{title} destroyed")
