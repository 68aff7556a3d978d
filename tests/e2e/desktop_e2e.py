"""End-to-end checks of what a new user meets around the pages: no built-in web menu on right
click, paste into a real XTerm, and pages loaded again after their web process crashed. Uses the
harness of run_e2e.py."""
import os
import signal
import subprocess
import time

import xlib
from run_e2e import MAIN_TITLE, expect_equal, wait_for, wait_for_start_up
from scheduler_e2e import _children

__all__ = [
    "test_desktop_right_click_shows_no_builtin_menu",
    "test_desktop_paste_lands_in_a_real_xterm",
    "test_desktop_windows_load_their_pages_again_after_the_web_process_crashes",
    "test_desktop_program_loads_no_gl_driver_and_its_web_process_draws",
]

PALETTE_TITLE = "^Command Palette$"


def _xdotool(world, *args):
    return subprocess.run(["xdotool", *args], env=world.env, capture_output=True, text=True, timeout=20).stdout.strip()


def _ids(world, *search):
    return [int(line) for line in _xdotool(world, "search", *search).split()]


def _geometry(world, window):
    """(x, y, width, height) of a window on screen."""
    values = {}
    for line in _xdotool(world, "getwindowgeometry", "--shell", str(window)).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def _on_screen(world, window):
    try:
        left, top, width, height = _geometry(world, window)
    except (KeyError, ValueError):  # gone meanwhile
        return False
    screen_width, screen_height = (int(v) for v in _xdotool(world, "getdisplaygeometry").split())
    return left < screen_width and top < screen_height and left + width > 0 and top + height > 0


def _ok(reply, what):
    if not isinstance(reply, dict) or reply.get("ok") is not True:
        raise AssertionError(f"{what}: {reply!r}")
    return reply["value"]


def _right_click_opens_nothing(world, x, window, what):
    left, top, width, height = _geometry(world, window)
    before = x.viewable_top_windows()
    _xdotool(world, "mousemove", str(left + width // 2), str(top + height // 2))
    _xdotool(world, "click", "3")
    time.sleep(0.8)
    # Windows made ahead of time draw their first frame out of sight meanwhile; a menu opens on screen.
    opened = {window for window in x.viewable_top_windows() - before if _on_screen(world, window)}
    _xdotool(world, "key", "Escape")
    if opened:
        raise AssertionError(f"a right click in {what} opened windows {sorted(opened)}")


def test_desktop_right_click_shows_no_builtin_menu(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    main = wait_for(lambda: _ids(world, "--onlyvisible", "--name", MAIN_TITLE), 15, "the main window")[0]
    x = xlib.Connection(world.env["DISPLAY"])
    try:
        time.sleep(1.0)  # the page has drawn
        _right_click_opens_nothing(world, x, main, "the main window")
        _ok(session.invoke("register_shortcut", {"shortcut": "CommandOrControl+Shift+P"}), "register_shortcut")
        _xdotool(world, "key", "--clearmodifiers", "ctrl+shift+p")
        palette = wait_for(lambda: _ids(world, "--onlyvisible", "--name", PALETTE_TITLE), 15, "the palette")[0]
        time.sleep(0.5)
        # Clicking the palette's own list: the page may have a menu of its own, never the view's.
        _right_click_opens_nothing(world, x, palette, "the palette")
    finally:
        x.close()


def test_desktop_paste_lands_in_a_real_xterm(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for_start_up(world, session)  # else its late start-up focus takes the xterm's
    snippet = _ok(session.invoke("create_snippet", {"input": {"title": "Greeting for xterm",
                                                              "command": "echo pasted-into-xterm"}}), "create_snippet")
    _ok(session.invoke("register_shortcut", {"shortcut": "CommandOrControl+Shift+P"}), "register_shortcut")
    received = os.path.join(world.root, "received.txt")
    # The shell in the xterm reads one line from the terminal: what the paste typed, and Return.
    xterm = world.spawn(["xterm", "-title", "Real XTerm", "-e", "sh", "-c",
                         f'IFS= read -r line; printf "%s" "$line" > "{received}"'])
    window = wait_for(lambda: _ids(world, "--onlyvisible", "--pid", str(xterm.pid)), 15, "the xterm window")[0]
    _xdotool(world, "windowactivate", "--sync", str(window))
    time.sleep(0.3)
    _xdotool(world, "key", "--clearmodifiers", "ctrl+shift+p")
    session.switch_to_page("/palette")
    wait_for(lambda: session.run("return document.hasFocus() &&"
                                 " document.activeElement?.dataset?.testid === 'palette-input';"),
             15, "the palette with its input focused")
    _xdotool(world, "type", "--delay", "30", "greeting for")
    wait_for(lambda: session.run("return [...document.querySelectorAll('.palette__row-title')]"
                                 ".map((t) => t.textContent);") == ["Greeting for xterm"], 10, "the match")
    _xdotool(world, "key", "ctrl+Return")
    wait_for(lambda: int(_xdotool(world, "getactivewindow") or 0) == window, 10, "the xterm in front again")
    time.sleep(0.3)
    _xdotool(world, "key", "Return")
    wait_for(lambda: os.path.exists(received) and open(received).read() == "echo pasted-into-xterm", 10,
             "the pasted line in the xterm's shell")
    usages = subprocess.run(["sqlite3", world.database(),
                             f"SELECT action FROM usages WHERE snippet_id = '{snippet['id']}';"],
                            capture_output=True, text=True).stdout.split()
    expect_equal(usages, ["paste"], "usages of the snippet")


def _program(pid):
    try:
        return os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def test_desktop_windows_load_their_pages_again_after_the_web_process_crashes(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for_start_up(world, session)
    expect_equal(session.invoke("host:window.close"), {"ok": True, "value": None}, "hiding the main window")
    wait_for(lambda: not world.visible(MAIN_TITLE), 10, "the main window to hide")
    wait_for(lambda: world.exists("^Tessary Tray$"), 30, "the tray panel built")
    (app,) = [pid for pid in _children(session.driver.pid) if _program(pid).startswith("tessary")]
    web = [pid for pid in _children(app) if _program(pid) == "WebKitWebProcess"]
    expect_equal(len(web), 1, f"web processes serving the windows ({web})")
    os.kill(web[0], signal.SIGKILL)  # (the web process handles SIGSEGV itself)
    # The driver loses the pages with their process. Loaded again, the first-run page shows its
    # window as it does at start; a page left dead would leave it hidden.
    wait_for(lambda: world.visible(MAIN_TITLE), 30, "the main window shown by its page loaded again")
    if not os.path.exists(f"/proc/{app}"):
        raise AssertionError("the program ended with its web process")
    # The windows share one web process again, as at start, instead of one each.
    serving = []

    def one_process():
        serving[:] = [pid for pid in _children(app) if _program(pid) == "WebKitWebProcess"]
        return len(serving) == 1
    try:
        wait_for(one_process, 15, "one web process serving the windows again")
    except AssertionError as error:
        raise AssertionError(f"{error}: {serving}") from None
    expect_equal(world.exists("^Tessary Tray$"), True, "the tray panel after the crash")


GL_DRIVER_PARTS = ("libLLVM", "/dri/", "libEGL_mesa", "libgallium")


def _mapped(pid, parts):
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({line.split()[-1] for line in maps if any(part in line for part in parts)})


def _environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        return [entry.decode(errors="replace") for entry in environ.read().split(b"\0") if entry]


def test_desktop_program_loads_no_gl_driver_and_its_web_process_draws(world):
    """Nothing in the program's own process draws with GL: it maps no GL driver. The web process it
    starts finds the system's drivers as before (WebKit ends it without a display) and draws."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for_start_up(world, session)
    (app,) = [pid for pid in _children(session.driver.pid) if _program(pid).startswith("tessary")]
    expect_equal(_mapped(app, GL_DRIVER_PARTS), [], "GL driver files the program maps")
    (web,) = [pid for pid in _children(app) if _program(pid) == "WebKitWebProcess"]
    expect_equal([entry for entry in _environment(web) if entry.startswith("__EGL_VENDOR_LIBRARY")], [],
                 "EGL driver settings the web process was given")
    picture = session.screenshot()
    if not picture.startswith(b"\x89PNG") or len(picture) < 2000:
        raise AssertionError(f"the main page's capture: {len(picture)} bytes")
    # What the program shows on screen is the page, not only the window's background colour: text
    # and edges give many colours.
    main = wait_for(lambda: _ids(world, "--onlyvisible", "--name", MAIN_TITLE), 15, "the main window")[0]
    x = xlib.Connection(world.env["DISPLAY"])
    try:
        left, top, width, height = _geometry(world, main)
        colours = set(x.pixels(left, top, width, height, step=3))
    finally:
        x.close()
    if len(colours) < 16:
        raise AssertionError(f"the main window on screen shows {len(colours)} colours: {sorted(colours)[:8]}")
