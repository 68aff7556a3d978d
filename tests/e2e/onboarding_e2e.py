"""End-to-end checks of the first run, as a new user meets it on a fresh data folder.

The onboarding screen appears in the main window, passes the permission step by itself, registers
the palette hotkey and stores its completion; the hotkey then opens the palette over another
window, and the next start goes straight to the main window. Uses the harness of run_e2e.py.
"""
import subprocess
import time

import xlib
from run_e2e import MAIN_TITLE, expect_equal, stop_group, wait_for

__all__ = [
    "test_onboarding_first_run_reaches_the_palette",
    "test_onboarding_takes_the_next_hotkey_when_the_default_is_grabbed",
]

PALETTE_TITLE = "^Command Palette$"


def _xdotool(world, *args):
    return subprocess.run(["xdotool", *args], env=world.env, capture_output=True, text=True, timeout=20).stdout.strip()


def _step(session):
    return session.run("const o = document.querySelector('[data-testid=\"onboarding\"]'); return o && o.dataset.step;")


def _click_primary(session, step):
    """Clicks the primary button of the step, as the user does."""
    wait_for(lambda: _step(session) == step, 20, f"the onboarding step {step}")
    session.run("document.querySelector('[data-testid=\"onboarding\"] .button--primary').click(); return true;")


def _onboarding_complete(world):
    result = subprocess.run(["sqlite3", world.database(), "SELECT onboarding_complete FROM settings WHERE id = 1;"],
                            capture_output=True, text=True)
    return result.stdout.strip()


def _walk_to_last_step(session):
    session.switch_to_page("/index.html")
    _click_primary(session, "welcome")
    # Permission, hotkey and file access pass on by themselves on this desktop.
    wait_for(lambda: _step(session) == "complete", 20, "the onboarding to reach its last step")


def _hotkey_shown(session):
    return session.run("const k = document.querySelector('[data-testid=\"onboarding-hotkey\"]');"
                       "return k && k.textContent;")


def test_onboarding_first_run_reaches_the_palette(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for(lambda: _step(session) == "welcome", 20, "the onboarding's welcome")
    # A new installation speaks Traditional Chinese whatever the system language.
    expect_equal(session.run("return document.documentElement.lang;"), "zh-TW", "language of a new installation")
    _click_primary(session, "welcome")
    wait_for(lambda: _step(session) == "shortcut", 20, "the permission step to pass by itself")
    wait_for(lambda: _hotkey_shown(session) == "Ctrl + Shift + P", 20, "the registered hotkey")
    wait_for(lambda: _step(session) == "complete", 20, "the file access step to pass by itself")
    expect_equal(_onboarding_complete(world), "0", "onboarding_complete before the last click")
    _click_primary(session, "complete")
    wait_for(lambda: _onboarding_complete(world) == "1", 10, "onboarding_complete stored")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"), 20,
             "the main window's routes")

    # The hotkey the onboarding registered opens the palette over another program's window.
    xterm = world.spawn(["xterm", "-title", "Other program", "-e", "sleep 600"])
    other = int(wait_for(lambda: _xdotool(world, "search", "--onlyvisible", "--pid", str(xterm.pid)), 15,
                         "the other program's window").split()[0])
    _xdotool(world, "windowactivate", "--sync", str(other))
    _xdotool(world, "key", "--clearmodifiers", "ctrl+shift+p")
    wait_for(lambda: _xdotool(world, "search", "--onlyvisible", "--name", PALETTE_TITLE), 15, "the palette on screen")

    # The next start goes straight to the main window.
    # Ends the driver and the program it started (one process group).
    stop_group(session.driver)
    world.session = None
    wait_for(lambda: not world.exists(MAIN_TITLE), 15, "the first run to end")
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"), 20,
             "the main window's routes on the second start")
    expect_equal(_step(session), None, "onboarding on the second start")


def test_onboarding_takes_the_next_hotkey_when_the_default_is_grabbed(world):
    grab = xlib.Connection(world.env["DISPLAY"])
    grab.grab_key(xlib.XK_p, xlib.CONTROL_SHIFT)  # another program holds Ctrl+Shift+P
    try:
        session = world.start_session()
        session.switch_to_page("/index.html")
        _click_primary(session, "welcome")
        wait_for(lambda: _step(session) == "shortcut", 20, "the hotkey step")
        wait_for(lambda: _hotkey_shown(session) == "Ctrl + Shift + K", 20, "the fallback hotkey shown")
        expect_equal(grab.key_grabbed_elsewhere(xlib.XK_k, xlib.CONTROL_SHIFT), True, "the fallback registered")
        wait_for(lambda: _step(session) == "complete", 20, "the onboarding's last step")
        _click_primary(session, "complete")
        wait_for(lambda: _onboarding_complete(world) == "1", 10, "onboarding_complete stored")
        time.sleep(0.2)
        # Completion registers from the stored settings again, with the same fallback.
        wait_for(lambda: grab.key_grabbed_elsewhere(xlib.XK_k, xlib.CONTROL_SHIFT), 10,
                 "the fallback registered after completion")
    finally:
        grab.close()
