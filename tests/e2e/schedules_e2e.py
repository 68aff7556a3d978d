"""End-to-end checks of the schedules page in the real program, on one start.

The form is typed into with real key presses (xdotool); its preview is compared with the core's
own next runs and Save with the row sqlite3 reads. Runs go through real shells: live output, the
history row with its stdout saved through the real save chooser, Stop giving "cancelled". Two confirm-first schedules due in the same
minute ask while the main window shows /library; Run records a run, Skip none, and the run that
notifies on success reaches Debian's notification-daemon on the test's bus (seen by dbus-monitor).
Failures: an impossible cron keeps the form open with the core's text; Delete asks first. Screens
go to build/screens/schedules-*.png (English dark, German dark, Traditional Chinese light).
Uses the harness of run_e2e.py, which collects these tests.
"""
import os
import subprocess
import time

import library_e2e as library
import palette_e2e as palette
from run_e2e import expect_equal, wait_for

__all__ = ["test_schedules_page_form_runs_confirmations_and_failures"]

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")


def _js(session, script, *args):
    return session.run(script, *args)


def _exists(session, selector):
    try:
        return _js(session, "return !!document.querySelector(arguments[0]);", selector)
    except AssertionError:  # between two documents
        return False


def _text(session, selector):
    return _js(session, "const e = document.querySelector(arguments[0]); return e && e.textContent;", selector)


def _testid(name):
    return f'[data-testid="{name}"]'


def _screenshot(session, name):
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, f"schedules-{name}.png"), "wb") as handle:
        handle.write(session.screenshot())


def _go(session, route, ready_selector):
    """Moves the main window's router to `route` from the tray panel, as it does (no reload)."""
    palette._ok(session.emit_from_tray_panel("tray-navigate", {"route": route}), "tray-navigate")
    wait_for(lambda: _exists(session, ready_selector), 20, f"the page at {route}")


def _reopen(session):
    """Leaves the page and comes back: it loads the schedules made meanwhile by other means."""
    _go(session, "/library", _testid("snippet-list"))
    _go(session, "/schedules", _testid("schedule-list"))


def _sql(world, query):
    return library._sql(world, query)


def _schedule_id(world, name):
    rows = _sql(world, f"SELECT id FROM scheduled_commands WHERE name = '{name}';")
    return rows[0]["id"] if rows else None


def _execution_rows(session):
    return _js(session, "return [...document.querySelectorAll('.sched-execution')].map((e) => e.dataset.status);")


def _window_ids(world, title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=world.env,
                           capture_output=True, text=True, timeout=20).stdout.split()
    return [int(w) for w in found]


def _notification_server(world):
    world.spawn(["/usr/lib/notification-daemon/notification-daemon"])
    wait_for(lambda: "boolean true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
        env=world.env, capture_output=True, text=True).stdout, 15, "the notification server")
    monitor = world.spawn(["dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"],
                          stdout=subprocess.PIPE)
    os.set_blocking(monitor.stdout.fileno(), False)
    seen = []

    def read():
        try:
            chunk = monitor.stdout.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            seen.append(chunk.decode(errors="replace"))
        return "".join(seen)
    time.sleep(0.5)  # the monitor's match rule is in place
    return read


def _create_with_the_form(world, session):
    """New schedule: real typing, a preset and a visual edit; the preview equals the core's runs."""
    library._click(session, _testid("list-create-first"))
    wait_for(lambda: _exists(session, _testid("schedule-form")), 10, "the form")
    library._type_into(world, session, _testid("form-name"), "Weekly report")
    library._type_into(world, session, _testid("form-command"), "echo hi; sleep 1")
    library._click(session, _testid("cron-preset-presetDaily9"))
    library._click(session, _testid("cron-weekday-mode-specific"))
    library._click(session, _testid("cron-weekday-value-4"))
    wait_for(lambda: _js(session, "return document.querySelector('[data-testid=\"cron-preset-presetDaily9\"]')"
                                  ".getAttribute('aria-pressed');") == "false", 5, "the preset no longer current")
    zone = wait_for(lambda: _text(session, _testid("timezone-picker")), 10, "the host's time zone")
    expected = palette._ok(session.invoke("compute_next_cron_runs",
                                          {"cronExpression": "0 9 * * 4", "timezone": zone, "count": 5}),
                           "compute_next_cron_runs")
    # Days of the week as the scheduler counts them: 4 is Wednesday.
    expect_equal(_js(session, "return arguments[0].map((t) => new Date(t).getDay());", expected), [3] * 5,
                 "the core's weekdays")
    wanted = _js(session, "return arguments[0].map((t) => new Date(t).toLocaleString('en'));", expected)
    wait_for(lambda: _js(session, "return [...document.querySelectorAll('[data-testid=\"cron-preview\"] li')]"
                                  ".map((e) => e.textContent);") == wanted, 10, f"the preview to list {wanted}")
    expect_equal(_text(session, _testid("cron-description")), "At 09:00 AM, only on Wednesday", "the sentence")
    _screenshot(session, "en-dark-form")
    library._click(session, _testid("form-save"))
    wait_for(lambda: not _exists(session, _testid("schedule-form")), 10, "the form to close")
    rows = _sql(world, "SELECT name, command, cron_expression, timezone, timeout_seconds, notify_on_failure "
                       "FROM scheduled_commands;")
    expect_equal(rows, [{"name": "Weekly report", "command": "echo hi; sleep 1", "cron_expression": "0 9 * * 4",
                         "timezone": zone, "timeout_seconds": 300, "notify_on_failure": 1}], "the stored row")


def _run_now_and_stop(world, session):
    report = _schedule_id(world, "Weekly report")
    library._click(session, _testid(f"schedule-item-{report}"))
    wait_for(lambda: _exists(session, _testid("run-history")), 10, "the history")
    library._click(session, _testid(f"schedule-run-{report}"))
    wait_for(lambda: _text(session, _testid("history-live-output")) == "hi", 15, "the live output")
    _screenshot(session, "en-dark-running")
    wait_for(lambda: _execution_rows(session) == ["success"], 20, "the history row")
    library._click(session, ".sched-execution__line")
    stdout_selector = ".sched-execution [data-testid^='execution-stdout-']"
    wait_for(lambda: (_text(session, stdout_selector) or "").strip() == "hi", 10, "the stdout block")

    # Saved through the real save chooser (the path typed with xdotool).
    saved = os.path.join(world.env["HOME"], "report-stdout.txt")
    library._click(session, _testid("history-save"))
    chooser = wait_for(lambda: _window_ids(world, "^Save to file$"), 20, "the save chooser")
    palette.xdotool(world.env, "windowactivate", "--sync", str(chooser[0]))
    time.sleep(0.5)  # the chooser's name field takes the focus once it is mapped
    palette._key(world, "ctrl+a")
    palette._type(world, saved)
    time.sleep(0.3)
    palette._key(world, "Return")
    wait_for(lambda: not _window_ids(world, "^Save to file$"), 15, "the chooser to close")
    wait_for(lambda: os.path.exists(saved), 10, "the saved file")
    with open(saved, encoding="utf-8") as handle:
        expect_equal(handle.read().strip(), "hi", "the saved stdout")

    sleeper = palette._ok(session.invoke("create_schedule", {"input": {
        "name": "Sleeper", "command": "sleep 60", "cronExpression": "0 3 * * *"}}), "create_schedule")["id"]
    _reopen(session)
    wait_for(lambda: _exists(session, _testid(f"schedule-item-{sleeper}")), 10, "the new schedule listed")
    library._click(session, _testid(f"schedule-item-{sleeper}"))
    library._click(session, _testid(f"schedule-run-{sleeper}"))
    wait_for(lambda: _exists(session, _testid("history-stop")), 15, "the running block")
    library._click(session, _testid("history-stop"))
    wait_for(lambda: _execution_rows(session) == ["cancelled"], 20, "the cancelled row")


def _confirmations(world, session, notifications):
    """Two confirm-first runs due in one minute while /library shows: Run one, Skip the other."""
    ids = {}
    for name, notify in (("Deploy", True), ("Rotate logs", False)):
        ids[name] = palette._ok(session.invoke("create_schedule", {"input": {
            "name": name, "command": f"echo {name.split()[0].lower()}-done", "cronExpression": "* * * * *",
            "requireConfirm": True, "notifyOnSuccess": notify}}), "create_schedule")["id"]
    _go(session, "/library", _testid("snippet-list"))
    seen = []
    for _ in ids:
        title = wait_for(lambda: _text(session, _testid("run-confirm-dialog") + " h2"), 75, "a confirmation dialog")
        if not seen:
            _screenshot(session, "en-dark-confirm")
        seen.append(title)
        button = "run-confirm-run" if '"Deploy"' in title else "run-confirm-skip"
        library._click(session, _testid(button))
        wait_for(lambda: _text(session, _testid("run-confirm-dialog") + " h2") != title, 10, "the dialog to close")
    expect_equal(sorted(seen), ['Run "Deploy"?', 'Run "Rotate logs"?'], "the two questions")
    if not _exists(session, _testid("snippet-list")):
        raise AssertionError("the dialogs did not show over /library")

    def statuses(name):
        return [row["status"] for row in _sql(world, "SELECT status FROM schedule_executions WHERE schedule_id = "
                                                     f"'{ids[name]}' AND trigger_source = 'scheduled';")]
    wait_for(lambda: statuses("Deploy") == ["success"], 20, "Deploy's recorded run")
    # A denied run ends without a row (the scheduler records only runs and failed conditions).
    expect_equal(statuses("Rotate logs"), [], "rows of the skipped run")
    wait_for(lambda: "Schedule 'Deploy' completed" in notifications(), 20, "the Notify call on the bus")
    for schedule_id in ids.values():  # no more runs each minute
        palette._ok(session.invoke("toggle_schedule", {"id": schedule_id}), "toggle_schedule")


def _failures(world, session):
    library._click(session, _testid("list-new"))
    wait_for(lambda: _exists(session, _testid("schedule-form")), 10, "the form")
    library._type_into(world, session, _testid("form-name"), "Broken")
    library._type_into(world, session, _testid("form-command"), "true")
    library._click(session, _testid("cron-view-raw"))
    library._type_into(world, session, _testid("cron-raw"), "61 * * * *")
    expect_equal(_text(session, _testid("cron-description")), "Invalid cron expression", "the sentence")
    library._click(session, _testid("form-save"))
    error = wait_for(lambda: _text(session, _testid("form-error")), 10, "the core's refusal")
    if not error.startswith("Invalid cron expression: "):
        raise AssertionError(f"unexpected refusal {error!r}")
    expect_equal(_js(session, "return document.querySelector(arguments[0]).value;", _testid("form-name")), "Broken",
                 "the typed name kept")
    _screenshot(session, "en-dark-form-error")
    library._click(session, _testid("mode-list"))

    sleeper = _schedule_id(world, "Sleeper")
    library._click(session, _testid(f"schedule-delete-{sleeper}"))
    wait_for(lambda: _exists(session, _testid("settings-confirm")), 10, "the question before deleting")
    expect_equal(_js(session, "return document.activeElement.textContent;"), "Cancel", "the focus on Cancel")
    expect_equal(_schedule_id(world, "Sleeper"), sleeper, "the schedule while the question shows")
    library._click_text(session, _testid("settings-confirm") + " button", "Delete")
    wait_for(lambda: _schedule_id(world, "Sleeper") is None, 10, "the schedule deleted")


def _screens(world, session):
    report = _schedule_id(world, "Weekly report")
    library._click(session, _testid(f"schedule-item-{report}"))
    wait_for(lambda: _exists(session, _testid("schedule-details")), 10, "the details")
    _screenshot(session, "en-dark-list")
    for language, theme in (("de", "dark"), ("zh-TW", "light")):
        palette._ok(session.invoke("update_settings", {"input": {"language": language, "theme": theme}}),
                    "update_settings")
        session.navigate("location.assign('/schedules');")
        time.sleep(0.5)
        wait_for(lambda: _exists(session, _testid(f"schedule-item-{report}")), 30, "the page again")
        library._click(session, _testid(f"schedule-item-{report}"))
        wait_for(lambda: _exists(session, ".sched-execution__line"), 10, "the history rows")
        library._click(session, ".sched-execution__line")
        time.sleep(0.3)
        _screenshot(session, f"{language}-{theme}-list")
        library._click(session, _testid(f"schedule-edit-{report}"))
        library._click(session, _testid("form-advanced"))
        time.sleep(0.3)
        _screenshot(session, f"{language}-{theme}-form")
        library._click(session, _testid("mode-list"))


def test_schedules_page_form_runs_confirmations_and_failures(world):
    notifications = _notification_server(world)
    session = world.start_session()
    session.switch_to_page("/index.html")
    palette._ok(session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en",
                                                             "theme": "dark"}}), "update_settings")
    session.navigate("location.assign('/schedules');")
    time.sleep(0.5)
    wait_for(lambda: _exists(session, _testid("schedule-list")), 30, "the schedules page")
    _screenshot(session, "en-dark-empty")

    _create_with_the_form(world, session)
    _run_now_and_stop(world, session)
    _failures(world, session)
    _confirmations(world, session, notifications)
    _go(session, "/schedules", _testid("schedule-list"))
    _screens(world, session)
