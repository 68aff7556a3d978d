"""End-to-end checks of the web front end in the real program.

These tests use the harness of run_e2e.py (World, WebDriverSession, wait_for, expect_equal); that
module collects them with `from front_end_e2e import *` before it lists its TESTS. They need the settings commands (get_settings reads the
row seeded here) and the toast window command (show_toast).
"""
import os
import struct
import subprocess
import zlib

import xlib
from run_e2e import MAIN_TITLE, expect_equal, wait_for, window_ids, xdotool

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")


def _query(session, script):
    return session.run(script)


def _wait_for_main_front_end(session):
    session.switch_to_page("/index.html")
    wait_for(lambda: _query(session, "return !!document.querySelector('[data-testid=\"workspace-slot\"]');"),
             20, "the main window's routes")


def _seed_settings(world, **columns):
    """Creates and migrates the database with one run of the program, then sets settings columns."""
    app = world.start_app()
    wait_for(lambda: world.visible(MAIN_TITLE), what="the main window on screen")
    app.terminate()
    app.wait(15)
    assignments = ", ".join(f"{name} = '{value}'" for name, value in columns.items())
    update = subprocess.run(["sqlite3", world.database(), f"UPDATE settings SET {assignments} WHERE id = 1;"],
                            capture_output=True, text=True)
    expect_equal(update.returncode, 0, "sqlite3 " + update.stderr)


def test_front_end_main_window_starts_its_routes(world):
    _seed_settings(world, onboarding_complete=1)
    session = world.start_session()
    _wait_for_main_front_end(session)
    # Nothing refused by the content security policy: the fonts of the page are its own files.
    loaded = wait_for(lambda: _query(session, "return document.fonts.check('16px Inter') || null;"),
                      10, "the page's own Inter font")
    expect_equal(loaded, True, "Inter available to the page")


def test_front_end_language_and_theme_follow_the_stored_settings(world):
    _seed_settings(world, onboarding_complete=1, language="de", theme="light", library_font_scale="large")
    session = world.start_session()
    _wait_for_main_front_end(session)
    state = _query(session, "const root = document.documentElement;"
                            "return [root.lang, root.className, root.getAttribute('data-font-scale')];")
    expect_equal(state, ["de", "light", "large"], "language, theme and font scale of the main window")


def test_front_end_toast_window_appears_and_closes(world):
    _seed_settings(world, onboarding_complete=1)
    session = world.start_session()
    _wait_for_main_front_end(session)
    main = session.command("GET", "/window")
    reply = session.invoke("show_toast", {"message": "Copied & pasted", "toastType": "info"})
    expect_equal(reply, {"ok": True, "value": None}, "show_toast")
    toast = session.switch_to_page("/toast")
    pill = wait_for(lambda: _query(session, "const p = document.querySelector('[data-testid=\"toast-pill\"]');"
                                            "return p && [p.textContent, p.dataset.toastType];"),
                    10, "the toast pill")
    expect_equal(pill, ["Copied & pasted", "info"], "the toast's text and kind")
    session.command("POST", "/window", {"handle": main})
    wait_for(lambda: toast not in session.window_handles(), 10, "the toast window to close")


def _write_png(path, width, height, pixels):
    rows = b"".join(b"\0" + bytes(v for p in pixels[r * width:(r + 1) * width] for v in p) for r in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def test_front_end_toast_window_without_a_compositor_is_card_to_its_edges(world):
    """Xvfb has no compositing manager: whatever the window leaves see-through shows black. The
    card fills the window (cut to its rounded outline), so no black frame surrounds it."""
    _seed_settings(world, onboarding_complete=1)
    session = world.start_session()
    _wait_for_main_front_end(session)
    expect_equal(session.invoke("show_toast", {"message": "Copied", "toastType": "success"}),
                 {"ok": True, "value": None}, "show_toast")
    toast = wait_for(lambda: window_ids(world, "^Toast$"), 10, "the toast mapped")[0]
    # Mapped beyond the screen's edge first; in place once its page draws (it closes 1.5 s later).
    wait_for(lambda: "Position: 660,80 " in xdotool(world, "getwindowgeometry", str(toast)), 10, "the toast in place")
    width, height = 280, 60
    x = xlib.Connection(world.env["DISPLAY"])
    try:
        pixels = x.pixels(0, 0, width, height, step=1, window=toast)
        screen = x.pixels(660 - 20, 80 - 20, width + 40, height + 40, step=1)
    finally:
        x.close()
    expect_equal(len(pixels), width * height, "pixels read from the toast")
    _write_png(os.path.join(SCREENS, "toast-window-no-compositor.png"), width + 40, height + 40, screen)
    # Inside the window's edges and its rounded corners, around the message in the middle.
    points = [(width // 2, 3), (width // 2, height - 4), (3, height // 2), (width - 4, height // 2),
              (7, 7), (width - 8, 7), (7, height - 8), (width - 8, height - 8)]
    colours = {point: pixels[point[1] * width + point[0]] for point in points}
    black = [point for point, colour in colours.items() if sum(colour) < 30]
    expect_equal(black, [], f"black points of the toast window {colours}")
    expect_equal(len(set(colours.values())), 1, f"one card colour around the message {colours}")
