"""End-to-end checks of the web front end in the real program.

These tests use the harness of run_e2e.py (World, WebDriverSession, wait_for, expect_equal); that
module collects them with `from front_end_e2e import *` before it lists its TESTS. They need the settings commands (get_settings reads the
row seeded here) and the toast window command (show_toast).
"""
import subprocess

from run_e2e import MAIN_TITLE, expect_equal, wait_for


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
