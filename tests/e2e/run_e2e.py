#!/usr/bin/env python3
"""End-to-end tests of the real build/tessary.

Runs the program under a private X server (Xvfb) with openbox as window manager, inside a private
D-Bus session, and drives its windows with WebKitWebDriver (the program enables WebKit automation
only when started with --automation, which the driver passes). Every test gets its own HOME and
data folder; everything a test starts is stopped before the next one begins.

usage: run_e2e.py --app build/tessary [--report build/e2e-report.json] [-k substring]
"""
import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

import xlib

MAIN_TITLE = "^Tessary$"
TRAY_TITLE = "^Tessary Tray$"


# ---------------------------------------------------------------- display and session

def start_display():
    """Starts Xvfb on a free display and openbox on it; returns (display, processes)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.time() + 10
    while time.time() < deadline:
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            break
        time.sleep(0.1)
    return display, [openbox, xvfb]


def stop_group(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- one test's world

class World:
    """A private HOME, the environment the program runs in, and what the test started."""

    def __init__(self, app, display):
        self.app = app
        self.root = tempfile.mkdtemp(prefix="tessary-e2e-")
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, DISPLAY=display, NO_AT_BRIDGE="1", GTK_A11Y="none",
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"))
        self.processes = []
        self.session = None
        self.closers = []
        self.start_keyring()

    def database(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "app.tessary", "tessary.db")

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=self.env, start_new_session=True, stderr=subprocess.PIPE, **kwargs)
        self.processes.append(process)
        return process

    def start_keyring(self):
        """A gnome-keyring-daemon serving the Secret Service on the session bus, its login keyring
        created (in this world's data folder) and unlocked; stopped with the world."""
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=runtime)
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        keyring.stdin.write(b"tessary-e2e-keyring")
        keyring.stdin.close()
        self.processes.append(keyring)

        def serving():
            probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
            return "boolean true" in probe.stdout
        wait_for(serving, 15, "the keyring on the session bus")

    def close(self):
        for closer in reversed(self.closers):
            closer()
        if self.session is not None:
            self.session.close()
        for process in reversed(self.processes):
            stop_group(process)
        shutil.rmtree(self.root, ignore_errors=True)

    # X11 views of the windows, as a user would see them
    def visible(self, title):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                                capture_output=True, text=True)
        return bool(result.stdout.strip())

    def exists(self, title):
        result = subprocess.run(["xdotool", "search", "--name", title], env=self.env, capture_output=True, text=True)
        return bool(result.stdout.strip())

    def start_app(self, *args):
        return self.spawn([self.app, *args])

    def start_session(self):
        self.session = WebDriverSession(self)
        return self.session


def wait_for(condition, timeout=15.0, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def expect_equal(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


# ---------------------------------------------------------------- WebDriver

class WebDriverSession:
    def __init__(self, world):
        self.port = free_port()
        self.driver = world.spawn(["WebKitWebDriver", f"--port={self.port}"])
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._ready, 10, "WebKitWebDriver")
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": world.app, "args": ["--automation"]}}}}
        reply = self._request("POST", "/session", capabilities, timeout=60)
        self.id = reply["sessionId"]
        self.handles = {}

    def _ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1) as response:
                return response.status == 200
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}") from None

    def command(self, method, path, body=None):
        return self._request(method, f"/session/{self.id}{path}", body)

    def run(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def navigate(self, script, *args):
        """Runs a script that leaves the page (location.assign, reload) and waits for the next page.

        The script runs after the call has answered, so WebDriver never waits on a page that is
        unloading, and the wait ends only once the old document is gone: a check made right after
        the call would otherwise still see the old page's elements."""
        self.run("window.__e2eLeaving = true; setTimeout(() => { " + script + " }, 0); return true;", *args)

        def arrived():
            try:
                return self.run("return !window.__e2eLeaving && document.readyState !== 'loading';")
            except AssertionError:  # the page is between documents
                return False
        wait_for(arrived, 30, "the next page")

    def run_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """One bridge call exactly as the front end makes it; returns the reply object."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))"
            ".then(done, (e) => done({rejected: String(e)}));", cmd, args if args is not None else {})

    def screenshot(self, element_id=None):
        """The current page (or one element of it) as drawn, as PNG bytes.

        Our pages are painted without GPU compositing; such a page draws only when something in it
        changes, and WebKit's capture waits for the page's next drawing, so an idle page would
        never answer. A one-pixel mark whose colour changes without changing the picture (fully
        transparent either way) keeps the page drawing until the capture is back."""
        try:
            self._start_draw_mark()
        except AssertionError as error:  # an open alert refuses scripts; the capture still works
            if "unexpected alert open" not in str(error):
                raise
            return base64.b64decode(self.command("GET", f"/element/{element_id}/screenshot" if element_id
                                                 else "/screenshot"))
        try:
            path = f"/element/{element_id}/screenshot" if element_id else "/screenshot"
            return base64.b64decode(self.command("GET", path))
        finally:
            self.run("clearInterval(window.__e2eDrawTimer); document.getElementById('__e2e_draw_mark')?.remove();"
                     "return true;")

    def _start_draw_mark(self):
        self.run("const mark = document.createElement('div'); mark.id = '__e2e_draw_mark';"
                 "mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;"
                 "background:rgba(0,0,0,0)';"
                 "document.documentElement.append(mark); let odd = false;"
                 "window.__e2eDrawTimer = setInterval(() => { odd = !odd;"
                 " mark.style.opacity = odd ? '0.5' : '0.25'; }, 16); return true;")

    def window_handles(self):
        return self.command("GET", "/window/handles")

    def switch_to_page(self, path_prefix):
        """Switches to the window whose page address starts with app://localhost<path_prefix>."""
        def find():
            for handle in self.window_handles():
                try:
                    self.command("POST", "/window", {"handle": handle})
                    url = self.command("GET", "/url") or ""
                except AssertionError:  # a window that closed meanwhile (a toast)
                    continue
                if url.startswith("app://localhost" + path_prefix):
                    return handle
            return None
        return wait_for(find, 15, f"a window showing {path_prefix}")

    def emit_from_tray_panel(self, event, payload):
        """Sends an event from the menu-bar panel's page (the window that sends "tray-navigate"), then
        drives the window it was on again; returns the host's reply."""
        current = self.command("GET", "/window")
        self.switch_to_page("/tray-panel.html")
        try:
            return self.invoke("host:emit", {"event": event, "payload": payload})
        finally:
            self.command("POST", "/window", {"handle": current})

    def record_events(self, *names):
        """Records what reaches this window's page; the host delivers only the events a page has
        named, so the names to record are named to the host here as the page bridge would."""
        self.run("window.__seen = []; const previous = window.__tessaryEmit; const names = arguments[0];"
                 "window.__tessaryEmit = (name, payload) => {"
                 " if (names.length === 0 || names.includes(name)) window.__seen.push({name, payload});"
                 " if (previous) previous(name, payload); }; return true;", list(names))
        for name in names:
            expect_equal(self.invoke("host:event.listen", {"event": name}), {"ok": True, "value": None},
                         f"listening to {name}")

    def seen_events(self):
        return self.run("return window.__seen || [];")

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=10)
        except Exception:  # the driver may already be gone; the world stops it anyway
            pass


# ---------------------------------------------------------------- tests

def test_startup_shows_main_and_keeps_tray_panel_hidden(world):
    session = world.start_session()
    wait_for(lambda: world.visible(MAIN_TITLE), what="the main window on screen")
    # The tray panel is built (hidden) once the main page has loaded.
    wait_for(lambda: world.exists(TRAY_TITLE), 30, "the tray panel window")
    if world.visible(TRAY_TITLE):
        raise AssertionError("the tray panel is visible at start")
    session.switch_to_page("/index.html")
    wait_for(lambda: session.run("return document.readyState;") == "complete", 15, "the main page loaded completely")
    # The content security policy of every answer: inline script never runs.
    expect_equal(session.run("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                             "document.head.append(s); return window.__inline === undefined;"), True,
                 "inline script blocked")
    session.switch_to_page("/tray-panel.html")


def test_bridge_round_trip(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    expect_equal(session.invoke("show_library_window"), {"ok": True, "value": None}, "show_library_window")
    expect_equal(session.invoke("host:app.version"), {"ok": True, "value": "1.16.0"}, "host:app.version")


def test_unknown_command_is_an_error_naming_it(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    reply = session.invoke("no_such_command", {"x": 1})
    if reply.get("ok") is not False or "no_such_command" not in reply.get("error", ""):
        raise AssertionError(f"unexpected reply {reply!r}")


def test_permission_denied_for_the_tray_panel(world):
    session = world.start_session()
    session.switch_to_page("/tray-panel.html")
    expect_equal(session.invoke("write_file_content", {"path": "/tmp/x", "content": "y"}),
                 {"ok": False, "error": 'Not allowed: window "tray-panel" may not call "write_file_content"'},
                 "tray panel writing a file")
    expect_equal(session.invoke("host:emit", {"event": "auth-callback", "payload": "tessary://auth"}),
                 {"ok": False, "error": 'Not allowed: window "tray-panel" may not emit "auth-callback"'},
                 "tray panel emitting auth-callback")


def test_event_from_one_page_reaches_two_windows(world):
    session = world.start_session()
    main = session.switch_to_page("/index.html")
    # The page's own event hook is installed while it loads: record only after that.
    wait_for(lambda: session.run("return document.readyState;") == "complete", 15, "the main page loaded")
    session.record_events("settings-changed")
    expect_equal(session.invoke("show_palette_window"), {"ok": True, "value": None}, "show_palette_window")
    palette = session.switch_to_page("/palette")
    wait_for(lambda: session.run("return document.readyState;") == "complete", 15, "the palette page loaded")
    session.record_events("settings-changed")
    payload = {"theme": "light", "odd": "');alert(1);//</script>"}
    expect_equal(session.invoke("host:emit", {"event": "settings-changed", "payload": payload}),
                 {"ok": True, "value": None}, "host:emit")
    expected = [{"name": "settings-changed", "payload": payload}]
    for handle in (main, palette):
        session.command("POST", "/window", {"handle": handle})
        wait_for(lambda: session.seen_events() == expected, 10, f"the event in window {handle}")
    # A window whose set does not receive an event cannot ask for it.
    session.switch_to_page("/tray-panel.html")
    expect_equal(session.invoke("host:event.listen", {"event": "settings-changed"}),
                 {"ok": False, "error": 'Not allowed: window "tray-panel" may not receive "settings-changed"'},
                 "the tray panel listening to settings-changed")


def test_close_hides_the_main_window(world):
    session = world.start_session()
    wait_for(lambda: world.visible(MAIN_TITLE), what="the main window on screen")
    session.switch_to_page("/index.html")
    wait_for_start_up(world, session)  # the first-run screen shows the window itself once more
    # The window manager's close, as from the title bar's close button (_NET_CLOSE_WINDOW).
    closed = subprocess.run(["wmctrl", "-F", "-c", "Tessary"], env=world.env, capture_output=True, text=True, timeout=10)
    expect_equal(closed.returncode, 0, "wmctrl " + closed.stderr)
    wait_for(lambda: not world.visible(MAIN_TITLE), 10, "the main window to hide")
    if not world.exists(MAIN_TITLE):
        raise AssertionError("the main window was destroyed instead of hidden")
    # Still running: the tray panel's page brings it back.
    session.switch_to_page("/tray-panel.html")
    expect_equal(session.invoke("show_library_window"), {"ok": True, "value": None}, "show_library_window")
    wait_for(lambda: world.visible(MAIN_TITLE), 10, "the main window to show again")
    # The window manager is still activating the window it was asked to present; a close that
    # overtakes that activation is undone by it, so let it settle first.
    time.sleep(1.0)
    # A page's own close request goes the same way.
    session.switch_to_page("/index.html")
    expect_equal(session.invoke("host:window.close"), {"ok": True, "value": None}, "host:window.close")
    wait_for(lambda: not world.visible(MAIN_TITLE), 10, "the main window to hide again")


def test_second_launch_hands_its_deep_link_to_the_running_instance(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    # A page that is still loading would drop both the recorder and the name it gave the host.
    wait_for(lambda: session.run("return document.readyState;") == "complete", 15, "the main page loaded")
    time.sleep(0.5)
    session.record_events("auth-callback")
    wait_for(lambda: world.visible(MAIN_TITLE), what="the main window on screen")
    # As above: let the start-up finish before hiding (on a new installation the page itself shows
    # and focuses the window for the first-run screen).
    wait_for_start_up(world, session)
    expect_equal(session.invoke("host:window.close"), {"ok": True, "value": None}, "hiding the main window")
    wait_for(lambda: not world.visible(MAIN_TITLE), 10, "the main window to hide")
    url = "tessary://auth/callback?code=SECRET-123&state=s#frag"
    second = subprocess.run([world.app, url], env=world.env, capture_output=True, text=True, timeout=30)
    expect_equal(second.returncode, 0, "exit status of the second launch")
    if "SECRET-123" in second.stdout + second.stderr:
        raise AssertionError("the second launch printed the deep link's query")
    wait_for(lambda: world.visible(MAIN_TITLE), 30, "the main window to show")
    wait_for(lambda: session.seen_events() == [{"name": "auth-callback", "payload": url}], 30,
             "auth-callback with the whole address")


def _run_until_mapped_then_signal(world, signal_number):
    app = world.start_app()
    wait_for(lambda: world.visible(MAIN_TITLE), what="the main window on screen")
    app.send_signal(signal_number)
    try:
        status = app.wait(15)
    except subprocess.TimeoutExpired:
        raise AssertionError("the program did not exit") from None
    expect_equal(status, 0, f"exit status after signal {signal_number}")


def test_sigterm_quits_cleanly(world):
    _run_until_mapped_then_signal(world, signal.SIGTERM)


def test_sigint_quits_cleanly(world):
    _run_until_mapped_then_signal(world, signal.SIGINT)


def test_start_minimized_hides_the_main_window(world):
    _run_until_mapped_then_signal(world, signal.SIGTERM)  # creates and migrates the database
    update = subprocess.run(["sqlite3", world.database(),
                             "UPDATE settings SET start_minimized = 1, onboarding_complete = 1 WHERE id = 1;"],
                            capture_output=True, text=True)
    expect_equal(update.returncode, 0, "sqlite3 " + update.stderr)
    app = world.start_app()
    wait_for(lambda: world.exists(MAIN_TITLE), what="the main window to exist")
    time.sleep(1.0)
    if world.visible(MAIN_TITLE):
        raise AssertionError("the main window is visible although the user chose to start minimized")
    if app.poll() is not None:
        raise AssertionError("the program ended")


def test_database_failure_stops_start_up(world):
    # A database file that is not a database: opening and migrating it fails.
    os.makedirs(os.path.dirname(world.database()))
    with open(world.database(), "wb") as handle:
        handle.write(b"this is not a database, " * 200)
    result = subprocess.run([world.app], env=world.env, capture_output=True, text=True, timeout=30)
    expect_equal(result.returncode, 1, "exit status")
    if "Failed to initialize database: " not in result.stderr:
        raise AssertionError(f"no database failure on standard error: {result.stderr!r}")


# ---------------------------------------------------------------- the palette, paste and toasts

PALETTE_TITLE = "^Command Palette$"
PALETTE_SHORTCUT = "CommandOrControl+Shift+P"


def xdotool(world, *args):
    result = subprocess.run(["xdotool", *args], env=world.env, capture_output=True, text=True, timeout=10)
    return result.stdout.strip()


def active_window(world):
    text = xdotool(world, "getactivewindow")
    return int(text) if text.isdigit() else None


def wait_for_main_window_in_front(world):
    """Waits until the window manager has given the main window the focus it asked for at start.
    Under load that can come seconds after the map; a palette summoned before it would lose the
    focus to it and hide."""
    wait_for(lambda: window_ids(world, MAIN_TITLE) and active_window(world) in window_ids(world, MAIN_TITLE), 30,
             "the main window in front after start-up")


def wait_for_start_up(world, session):
    """Waits until the main page's start-up is over: on a new installation it ends on the first-run
    screen, whose page shows and focuses the main window itself. A window activated before that
    loses the focus to it."""
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"onboarding\"]');"), 30,
             "the first-run screen")
    wait_for_main_window_in_front(world)


def window_ids(world, title, only_visible=True):
    args = ["search", "--onlyvisible", "--name", title] if only_visible else ["search", "--name", title]
    return [int(line) for line in xdotool(world, *args).split()]


class ReportingWindow:
    """A window of another program, built beside the app, that reports what happens to it on its
    standard output, one line each; its first line is "ready 0x<window id>"."""

    def __init__(self, world, program, *args):
        binary = os.path.join(os.path.dirname(world.app), program)
        self.process = world.spawn([binary, *args], stdout=subprocess.PIPE)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.buffer = b""
        self.lines = []
        ready = self.wait_line("ready ")
        self.id = int(ready.split()[1], 16)

    def _read(self):
        try:
            chunk = self.process.stdout.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            self.buffer += chunk
            *complete, self.buffer = self.buffer.split(b"\n")
            self.lines.extend(line.decode(errors="replace") for line in complete)

    def wait_line(self, prefix, timeout=10.0):
        """The first line that starts with `prefix` (a text, or a tuple of texts for any of them)."""
        def find():
            self._read()
            for index, line in enumerate(self.lines):
                if line.startswith(prefix):
                    del self.lines[:index + 1]
                    return line
            return None
        what = " or ".join(repr(p.strip()) for p in ((prefix,) if isinstance(prefix, str) else prefix))
        return wait_for(find, timeout, f"{type(self).__name__} to report {what}")


class Target(ReportingWindow):
    """tessary-x11-target: a plain X window of another program that reports focus, keys and what
    it pasted from the clipboard."""

    def __init__(self, world, instance, wm_class):
        super().__init__(world, "tessary-x11-target", instance, wm_class)

    def activate(self, world):
        xdotool(world, "windowactivate", "--sync", str(self.id))
        wait_for(lambda: active_window(world) == self.id, 10, "the target to be the active window")


def stacking_order(world):
    """Client windows from bottom to top, as the window manager stacks them."""
    text = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=world.env, capture_output=True,
                          text=True).stdout
    return [int(w, 16) for w in text.split("#", 1)[1].replace(",", " ").split()] if "#" in text else []


def start_with_palette_shortcut(world):
    """The program with the palette shortcut registered, as its main page does at start."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for_start_up(world, session)  # else its late start-up focus takes the target's
    expect_equal(session.invoke("register_shortcut", {"shortcut": PALETTE_SHORTCUT}), {"ok": True, "value": True},
                 "register_shortcut")
    wait_for(lambda: xlib.key_grabbed(world.env["DISPLAY"], xlib.XK_p, xlib.CONTROL_SHIFT), 10,
             "the palette shortcut grabbed on the display")
    return session


def press_palette_shortcut(world):
    xdotool(world, "key", "--clearmodifiers", "ctrl+shift+p")


def test_palette_shortcut_shows_the_palette_over_the_target_and_gives_focus_back(world):
    session = start_with_palette_shortcut(world)
    # Registering its shortcut builds the palette hidden, so that the first press only shows it.
    built = wait_for(lambda: window_ids(world, PALETTE_TITLE, only_visible=False), 30, "the palette built hidden")[0]
    x = xlib.Connection(world.env["DISPLAY"])
    try:
        expect_equal(x.on_screen(built), False, "the palette on screen before any press")
    finally:
        x.close()
    target = Target(world, "editor", "Editor")
    target.activate(world)

    press_palette_shortcut(world)
    palette = wait_for(lambda: window_ids(world, PALETTE_TITLE), 15, "the palette on screen")[0]
    wait_for(lambda: active_window(world) == palette, 10, "the palette to take the focus")
    stacking = stacking_order(world)
    if stacking.index(palette) < stacking.index(target.id):
        raise AssertionError("the palette is below the target window")

    # Hiding it (as the page does on Escape) hands focus back to the remembered target.
    expect_equal(session.invoke("hide_palette_window"), {"ok": True, "value": None}, "hide_palette_window")
    wait_for(lambda: not window_ids(world, PALETTE_TITLE), 10, "the palette to hide")
    wait_for(lambda: active_window(world) == target.id, 10, "the focus back on the target")
    if not window_ids(world, PALETTE_TITLE, only_visible=False):
        raise AssertionError("the palette was destroyed instead of hidden")

    # Shown again: the same window, in front of the target once more.
    time.sleep(0.4)
    press_palette_shortcut(world)
    wait_for(lambda: window_ids(world, PALETTE_TITLE) == [palette], 10, "the same palette window again")


def test_palette_built_hidden_draws_once_out_of_sight_and_first_shows_centred_with_focus(world):
    """The hidden palette maps once beyond the screen's edge (its page draws there, so that its
    first showing costs what the later ones cost), unmanaged and unfocused, then unmaps again; the
    first press shows it in the middle of the screen, managed and focused, as any later one."""
    start_with_palette_shortcut(world)
    front = active_window(world)
    palette = wait_for(lambda: window_ids(world, PALETTE_TITLE, only_visible=False), 30, "the palette built hidden")[0]
    x = xlib.Connection(world.env["DISPLAY"])
    try:
        states = []  # the map states seen, each change once
        deadline = time.time() + 30
        while time.time() < deadline and states[-2:] != [True, False]:
            attributes = x.attributes(palette)
            viewable = attributes is not None and attributes.map_state == xlib.IS_VIEWABLE
            if viewable:
                if x.on_screen(palette):
                    raise AssertionError("the hidden palette was mapped on screen")
                expect_equal(attributes.override_redirect, 1, "the hidden palette left alone by the window manager")
                expect_equal(active_window(world), front, "the active window while the palette draws hidden")
            if not states or states[-1] != viewable:
                states.append(viewable)
            time.sleep(0.002)
        expect_equal(states[-2:], [True, False], "the hidden palette's map states: drawn aside, then unmapped")
        expect_equal(x.attributes(palette).override_redirect, 0, "the palette managed by the window manager again")

        target = Target(world, "editor", "Editor")
        target.activate(world)
        press_palette_shortcut(world)
        wait_for(lambda: active_window(world) == palette, 10, "the palette to take the focus")
        expect_equal(x.on_screen(palette), True, "the palette on screen after the press")
        screen = x.attributes(x.root)
        shell = dict(line.split("=", 1) for line in xdotool(world, "getwindowgeometry", "--shell", str(palette)).split())
        left, top, width, height = (int(shell[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        centre_off = (abs(left + width // 2 - screen.width // 2), abs(top + height // 2 - screen.height // 2))
        if centre_off[0] > 2 or centre_off[1] > 60:
            raise AssertionError(f"the palette is not centred: {left},{top} {width}x{height} on "
                                 f"{screen.width}x{screen.height}")
    finally:
        x.close()


def test_paste_to_active_app_types_into_the_remembered_terminal(world):
    session = start_with_palette_shortcut(world)
    target = Target(world, "xterm", "XTerm")
    target.activate(world)
    press_palette_shortcut(world)
    palette = wait_for(lambda: window_ids(world, PALETTE_TITLE), 15, "the palette on screen")[0]
    wait_for(lambda: active_window(world) == palette, 10, "the palette to take the focus")

    text = "git log --oneline | grep 'fix ü'\n"
    expect_equal(session.invoke("paste_to_active_app", {"text": text}), {"ok": True, "value": None},
                 "paste_to_active_app")
    # XTerm pastes the primary selection on Shift+Insert; the target reads it when it sees the chord.
    target.wait_line("key Insert shift")
    pasted = target.wait_line("paste ").split()[1]
    expect_equal(bytes.fromhex(pasted).decode(), text, "the text the target read from the clipboard")
    expect_equal(window_ids(world, PALETTE_TITLE), [], "visible palettes after the paste")
    expect_equal(active_window(world), target.id, "the active window after the paste")


def test_show_toast_opens_a_toast_that_closes_itself(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    main = wait_for(lambda: window_ids(world, MAIN_TITLE), 15, "the main window on screen")[0]
    xdotool(world, "windowactivate", "--sync", str(main))
    expect_equal(session.invoke("show_toast", {"message": "Copied & saved", "toastType": None}),
                 {"ok": True, "value": None}, "show_toast")
    toast = wait_for(lambda: window_ids(world, "^Toast$"), 10, "the toast mapped")[0]
    # It may map beyond the screen's edge first, until its page draws.
    wait_for(lambda: "Position: 660,80 " in xdotool(world, "getwindowgeometry", str(toast)), 2,
             "the toast centred 80 px below the top")
    expect_equal(active_window(world), main, "the active window while the toast shows")
    wait_for(lambda: not window_ids(world, "^Toast$", only_visible=False), 5, "the toast to close")


def window_opacity(world, window):
    text = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_OPACITY"], env=world.env,
                          capture_output=True, text=True).stdout
    return text.split("=")[-1].strip() if "=" in text else None


def test_set_window_opacity_is_clamped_on_the_calling_window(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    main = wait_for(lambda: window_ids(world, MAIN_TITLE), 15, "the main window on screen")[0]
    for opacity, expected in ((0.5, "2147483647"), (1.7, None), (-0.5, "0")):
        expect_equal(session.invoke("set_window_opacity", {"opacity": opacity}), {"ok": True, "value": None},
                     f"set_window_opacity {opacity}")
        wait_for(lambda: window_opacity(world, main) == expected, 5, f"the opacity for {opacity}")


from palette_e2e import *  # noqa: E402,F401,F403  (the palette's tests, on the harness above)
from onboarding_e2e import *  # noqa: E402,F401,F403  (the first run)
from desktop_e2e import *  # noqa: E402,F401,F403  (toasts, menus, paste into XTerm)
from fonts_e2e import *  # noqa: E402,F401,F403  (every language draws)
from diff_e2e import *  # noqa: E402,F401,F403  (the diff windows' tests)
from new_windows_e2e import *  # noqa: E402,F401,F403  (diff and file-viewer windows made ahead of time)
from ai_e2e import *  # noqa: E402,F401,F403  (the AI assistant's tests)
from library_e2e import *  # noqa: E402,F401,F403  (the library page)
from tray_e2e import *  # noqa: E402,F401,F403  (the menu-bar icon, its panel and updates)
from settings_e2e import *  # noqa: E402,F401,F403  (the settings page)
from account_e2e import *  # noqa: E402,F401,F403  (sign-in, launch record, crash reports)
from agents_e2e import *  # noqa: E402,F401,F403  (the agent session commands)
from agent_panels_e2e import *  # noqa: E402,F401,F403  (sessions, dashboard, spec panel, companion)
from scheduler_e2e import *  # noqa: E402,F401,F403  (quitting during a manual run)
from terminal_e2e import *  # noqa: E402,F401,F403  (the terminal workspace with real shells)
from packs_e2e import *  # noqa: E402,F401,F403  (command packs, backups and the file choosers)
from schedules_e2e import *  # noqa: E402,F401,F403  (the schedules page)
from schedule_flow_e2e import *  # noqa: E402,F401,F403  (the flow view and the schedule assistant)
from launcher_e2e import *  # noqa: E402,F401,F403  (agent launcher, channel, agent status bar)
from workspace_tools_e2e import *  # noqa: E402,F401,F403  (Commands, explorer, file panel, file viewer)
from pointer_e2e import *  # noqa: E402,F401,F403  (real presses: clicks, drags, pane focus, window places)
from page_screens_e2e import *  # noqa: E402,F401,F403  (every page in both themes, English and zh-TW)
from window_permissions_e2e import *  # noqa: E402,F401,F403  (what each window may call, emit and receive)
from front_end_e2e import *  # noqa: E402,F401,F403  (routes, stored language and theme, a toast)
from reply_order_e2e import *  # noqa: E402,F401,F403  (records' field order in replies)
from bridge_calls_e2e import *  # noqa: E402,F401,F403  (large calls and the size limit)
from scale_e2e import *  # noqa: E402,F401,F403  (a library of 20,000 snippets in the palette and the library)
from schedules_scale_e2e import *  # noqa: E402,F401,F403  (2,000 schedules of 200 runs on the schedules page)

TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]
# Screenshot runs: only with --screens (they assert little and take minutes).
SCREEN_RUNS = [value for name, value in sorted(globals().items()) if name.startswith("screens_")]


# ---------------------------------------------------------------- runner


def rerun_in_private_session():
    """Outside a private D-Bus session, runs this script again inside one and answers its exit code;
    inside one, answers None. The program's single-instance hand-over must not meet anything of the
    machine's session (the tests and the benchmarks both start this way)."""
    if os.environ.get("TESSARY_E2E_SESSION") == "1":
        return None
    env = dict(os.environ, TESSARY_E2E_SESSION="1")
    return subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env).returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--report")
    parser.add_argument("-k", dest="pattern", default="")
    parser.add_argument("--screens", action="store_true", help="run the screenshot runs instead of the tests")
    options = parser.parse_args()
    app = os.path.abspath(options.app)

    rerun = rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = start_display()
    passed = failed = 0
    try:
        for test in SCREEN_RUNS if options.screens else TESTS:
            if options.pattern not in test.__name__:
                continue
            world = World(app, display)
            started = time.time()
            try:
                test(world)
                passed += 1
                print(f"e2e PASS {test.__name__} ({time.time() - started:.1f}s)", flush=True)
            except Exception as error:  # any failure of a test is reported, the others still run
                failed += 1
                print(f"e2e FAIL {test.__name__}: {error}", flush=True)
                if not isinstance(error, AssertionError) or os.environ.get("TESSARY_E2E_TRACE"):
                    traceback.print_exc()
            finally:
                world.close()
    finally:
        for process in display_processes:
            stop_group(process)
    print(f"e2e: {passed} passed, {failed} failed", flush=True)
    if options.report:
        with open(options.report, "w") as report:
            json.dump({"passed": passed, "failed": failed}, report)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
