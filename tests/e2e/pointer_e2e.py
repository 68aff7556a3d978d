"""End-to-end checks of what a real pointer does in the main window, on one start of the program.

Every press here is a real one (xdotool on the test X server, held as long as a person holds a
click); WebDriver only finds where the elements are and reads the outcome. A press and release in
place on a list row, a card, an option of a list box, an icon in a header and the back arrow acts as
a click and leaves the window where it was; a press on a header's empty space moved 40 px moves the
window 40 px; a schedule dragged from the flow sidebar onto the canvas joins the flow; a click into
the right terminal pane makes it the pane Ctrl+Shift+W closes, and the left shell lives on; the
window hidden and shown again ten times by each way comes back at its place and size.
Uses the harness of run_e2e.py, which collects these tests.
"""
import os
import subprocess
import time

import library_e2e as library
import palette_e2e as palette
import terminal_e2e as terminal
from run_e2e import MAIN_TITLE, expect_equal, wait_for, window_ids

__all__ = ["test_real_pointer_in_the_main_window"]

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")
CLICK_HOLD = 0.12  # seconds a person holds a click


def _testid(name):
    return f'[data-testid="{name}"]'


def _main(world):
    return wait_for(lambda: window_ids(world, MAIN_TITLE), 15, "the main window on screen")[0]


def _geometry(world):
    """The main window's page area on the screen: (x, y, width, height), as the X server has it."""
    text = subprocess.run(["xwininfo", "-id", str(_main(world))], env=world.env, capture_output=True, text=True,
                          timeout=10).stdout
    values = dict(line.strip().split(":", 1) for line in text.splitlines() if ":" in line)
    return tuple(int(values[key].strip()) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                          "Height"))


def _settled_geometry(world):
    """The geometry once it has stopped changing (the window manager answers a little later)."""
    last = None
    for _ in range(40):
        now = _geometry(world)
        if now == last:
            return now
        last = now
        time.sleep(0.1)
    return last


def _to_screen(world, session, x, y):
    """A point of the page (CSS pixels) on the screen."""
    left, top, _, _ = _geometry(world)
    return left + round(x), top + round(y)


def _centre(session, selector):
    box = session.run("const e = document.querySelector(arguments[0]); if (!e) return null;"
                      "const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
                      selector)
    if box is None:
        raise AssertionError(f"nothing matches {selector}")
    return box


def _empty_point(session, selector):
    """A point of the element where nothing inside it lies on top (its own empty space)."""
    point = session.run(
        "const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();"
        "for (let x = r.right - 4; x > r.left; x -= 6) for (let y = r.top + 4; y < r.bottom; y += 4)"
        "  if (document.elementFromPoint(x, y) === e) return [x, y];"
        "return null;", selector)
    if point is None:
        raise AssertionError(f"no empty space in {selector}")
    return point


def _press(world, x, y):
    palette.xdotool(world.env, "mousemove", "--sync", str(x), str(y))
    palette.xdotool(world.env, "mousedown", "1")


def _release(world):
    palette.xdotool(world.env, "mouseup", "1")


def _click_at(world, session, point):
    x, y = _to_screen(world, session, *point)
    _press(world, x, y)
    time.sleep(CLICK_HOLD)
    _release(world)


def _drag_by(world, start, dx, dy, steps=8):
    """Presses at the screen point `start`, moves by (dx, dy) in steps with the button held, lets go."""
    x, y = start
    _press(world, x, y)
    for i in range(1, steps + 1):
        time.sleep(0.04)
        palette.xdotool(world.env, "mousemove", str(x + dx * i // steps), str(y + dy * i // steps))
    time.sleep(0.15)
    _release(world)


def _exists(session, selector):
    try:
        return session.run("return !!document.querySelector(arguments[0]);", selector)
    except AssertionError:  # between two documents
        return False


def _go(session, path, ready):
    session.navigate("location.assign(arguments[0]);", path)
    time.sleep(0.5)
    wait_for(lambda: _exists(session, ready), 30, f"the page at {path}")


def _clicks_stay_clicks(world, session, ids):
    """Each kind of element: one press and release in place acts, and the window stays put."""
    loose = ids["Loose"]
    _go(session, "/schedules", _testid("schedule-list"))
    cases = [
        ("a list row", lambda: _centre(session, _testid(f"schedule-item-{loose}")),
         lambda: _exists(session, f'{_testid(f"schedule-item-{loose}")}.sched-item--selected')),
        ("a tab of the page's switch", lambda: _centre(session, _testid("mode-flow")), lambda: _exists(session, _testid("flow-templates"))),
        ("a template card", lambda: _centre(session, _testid("flow-template-health-monitor")),
         lambda: _exists(session, '[data-testid^="flow-tab-"]')),
    ]
    _run_cases(world, session, cases)


def _library_row_actions(world, session, ids):
    """A library row's buttons come with the pointer over the row, and a real click on one acts."""
    row = f'[data-snippet-id="{ids["snippet"]}"]'
    pin = row + ' button[aria-label="Pin"]'
    _go(session, "/library", row)
    expect_equal(_exists(session, pin), False, "the row's buttons before the pointer comes")
    x, y = _to_screen(world, session, *_centre(session, row))
    for _ in range(2):
        palette.xdotool(world.env, "mousemove", "--sync", str(x), str(y + 400))
        wait_for(lambda: not _exists(session, pin), 10, "the row's buttons gone with the pointer")
        palette.xdotool(world.env, "mousemove", "--sync", str(x), str(y))
        wait_for(lambda: _exists(session, pin), 10, "the row's buttons under the pointer")
    _run_cases(world, session, [("a row's Pin button", lambda: _centre(session, pin),
                                 lambda: _exists(session, row + " .snippet-row__pin"))])


def _run_cases(world, session, cases):
    for name, where, acted in cases:
        before = _settled_geometry(world)
        _click_at(world, session, where())
        wait_for(acted, 10, f"the click on {name} to act")
        expect_equal(_settled_geometry(world), before, f"the window's geometry after a click on {name}")


def _flow_drag(world, session, ids):
    """The sidebar's ungrouped schedule, dragged by its name onto the canvas, joins the flow."""
    loose = ids["Loose"]
    wait_for(lambda: _exists(session, _testid(f"flow-row-{loose}")), 10, "the ungrouped schedule in the sidebar")
    before = _settled_geometry(world)
    name = session.run("const r = document.querySelector(arguments[0] + ' .flow-row__name').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];", _testid(f"flow-row-{loose}"))
    canvas = session.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "return [r.left + r.width * 0.75, r.top + r.height * 0.8];", _testid("flow-canvas"))
    start = _to_screen(world, session, *name)
    end = _to_screen(world, session, *canvas)
    _drag_by(world, start, end[0] - start[0], end[1] - start[1], steps=12)
    wait_for(lambda: library._sql(world, f"SELECT flow_group_id AS g FROM scheduled_commands WHERE id = '{loose}';")[0]["g"],
             10, "the dragged schedule in the flow")
    expect_equal(_settled_geometry(world), before, "the window's geometry after dragging a schedule")


def _header_moves_the_window(world, session):
    """A press on the header's empty space, moved 40 px, moves the window 40 px."""
    before = _settled_geometry(world)
    start = _to_screen(world, session, *_empty_point(session, ".sched-header"))
    _drag_by(world, start, 40, 0)
    wait_for(lambda: _settled_geometry(world)[0] != before[0], 10, "the window to move")
    after = _settled_geometry(world)
    expect_equal((after[0] - before[0], after[1] - before[1], after[2:]), (40, 0, before[2:]),
                 "the window's move and size after dragging its header 40 px")


def _settings_clicks(world, session):
    _go(session, "/settings", _testid("view-settings"))
    theme = _testid("setting-theme")
    option = '[role="listbox"] [role="option"][data-value="light"]'
    cases = [
        ("a category of the settings' list", lambda: _centre(session, ".settings-nav__item[data-category='appearance']"),
         lambda: _exists(session, theme)),
        ("the list box's button", lambda: _centre(session, theme), lambda: _exists(session, option)),
        ("an option of the list box", lambda: _centre(session, option),
         lambda: session.run("return document.querySelector(arguments[0]).dataset.value;", theme) == "light"),
        ("the back arrow", lambda: _centre(session, ".settings-nav__header button"),
         lambda: not _exists(session, _testid("view-settings"))),
    ]
    _run_cases(world, session, cases)


def _pane_under_the_pointer(world, session):
    """With two panes, a click into the left one makes it the pane the keys act on."""
    session.navigate("location.assign('/');")
    time.sleep(0.5)
    wait_for(lambda: _exists(session, '[data-testid="split-container"] [data-session-id]'), 30, "the first terminal pane")
    first = terminal._panes(session)[0]
    wait_for(lambda: terminal._screen(session, first).strip(), 20, "the zsh prompt")
    terminal._focus_terminal(world, session)
    palette._key(world, "ctrl+shift+d")
    wait_for(lambda: len(terminal._panes(session)) == 2, 15, "a split to the right")
    left, right = terminal._panes(session)
    expect_equal(left, first, "the first shell on the left")
    wait_for(lambda: terminal._screen(session, right).strip(), 20, "the prompt of the new pane")
    expect_equal(terminal._focused(session), right, "the focus in the new pane")

    _click_at(world, session, _centre(session, f'[data-testid="split-container"] [data-session-id="{left}"]'))
    wait_for(lambda: terminal._focused(session) == left, 10, "the clicked pane focused")
    palette._key(world, "ctrl+shift+w")
    wait_for(lambda: terminal._panes(session) == [right], 15, "the clicked pane closed")
    terminal._run(world, session, "echo still-$((20+22))")
    terminal._wait_text(session, right, "\nstill-42", what="the other shell alive")


def _hidden_and_shown(world, session):
    """Ten times by each way to hide and each way to show: the window comes back where it was."""
    main_handle = library.switch_to_main(session)
    window = _main(world)
    palette.xdotool(world.env, "windowmove", "--sync", str(window), "137", "91")
    palette.xdotool(world.env, "windowsize", "--sync", str(window), "1010", "690")
    place = _settled_geometry(world)

    def by_window_manager():
        subprocess.run(["wmctrl", "-i", "-c", hex(window)], env=world.env, check=True, timeout=10)

    def by_page(service):
        return lambda: palette._ok(session.invoke(service), service)

    def by_tray():  # as the tray panel's "Open Library" asks
        session.command("POST", "/window", {"handle": tray})
        try:
            palette._ok(session.invoke("show_library_window"), "show_library_window")
        finally:
            session.command("POST", "/window", {"handle": main_handle})

    def by_shortcut():
        palette._key(world, "ctrl+shift+l")

    tray = session.switch_to_page("/tray-panel.html")
    session.command("POST", "/window", {"handle": main_handle})
    hides = [("the window manager's close", by_window_manager), ("the page's close", by_page("host:window.close"))]
    shows = [("the tray's Open Library", by_tray), ("the library shortcut", by_shortcut),
             ("the page's show", by_page("host:window.show"))]
    for hide_name, hide in hides:
        for round_number in range(10):
            show_name, show = shows[round_number % len(shows)]
            hide()
            wait_for(lambda: not window_ids(world, MAIN_TITLE), 10, f"the window hidden by {hide_name}")
            show()
            wait_for(lambda: window_ids(world, MAIN_TITLE), 10, f"the window shown by {show_name}")
            expect_equal(_settled_geometry(world), place,
                         f"the window's place and size, hidden by {hide_name} and shown by {show_name}")


def test_real_pointer_in_the_main_window(world):
    with open(os.path.join(world.env["HOME"], ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    session = world.start_session()
    library.switch_to_main(session)
    palette._ok(session.invoke("update_settings", {"input": {
        "onboardingComplete": True, "language": "en", "theme": "dark", "terminalShell": "/bin/zsh"}}),
        "update_settings")
    ids = {"Loose": palette._ok(session.invoke("create_schedule", {"input": {
        "name": "Loose", "command": "echo loose", "cronExpression": "0 3 * * *"}}), "create_schedule")["id"],
           "snippet": palette._ok(session.invoke("create_snippet", {"input": {
               "title": "Disk use", "command": "du -sh ."}}), "create_snippet")["id"]}
    palette.xdotool(world.env, "windowactivate", "--sync", str(_main(world)))
    try:
        _clicks_stay_clicks(world, session, ids)
        _flow_drag(world, session, ids)
        _header_moves_the_window(world, session)
        _settings_clicks(world, session)
        _library_row_actions(world, session, ids)
        _pane_under_the_pointer(world, session)
        _hidden_and_shown(world, session)
    except AssertionError:
        os.makedirs(SCREENS, exist_ok=True)
        with open(os.path.join(SCREENS, "pointer-failed.png"), "wb") as handle:
            handle.write(session.screenshot())
        raise
