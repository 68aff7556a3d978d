"""2,000 schedules of 200 runs each in the real program: the schedules page opens with a window of
its list, the last schedule is reached by scrolling and selected with a real press, its run history
shows, and the main page still answers scripts. The schedules are written into the SQLite file
before the program starts, as a user's years of schedules would be there."""
import sqlite3
import time

from run_e2e import expect_equal, stop_group, wait_for
import palette_e2e as palette  # attributes read at run time: the modules import each other
import pointer_e2e as pointer

__all__ = ["test_schedules_page_stays_usable_with_2000_schedules"]

SCHEDULES = 2_000
RUNS = 200


def _first_start(world):
    """The first start makes the database; one schedule made through the router gives the rows the
    owner and the columns the program gives its own."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    palette._ok(session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}}),
                "update_settings")
    palette._ok(session.invoke("create_schedule", {"input": {"name": "seed", "command": "true",
                                                             "cronExpression": "0 0 1 1 *"}}), "create_schedule")
    session.close()
    world.session = None
    for process in world.processes[1:]:
        stop_group(process)
    del world.processes[1:]
    time.sleep(0.5)


def write_schedules(database, schedules=SCHEDULES, runs=RUNS):
    """Replaces the schedules with `schedules` switched-off ones of `runs` runs each (also the benchmark's)."""
    db = sqlite3.connect(database)
    columns = [row[1] for row in db.execute("PRAGMA table_info(scheduled_commands)")]
    seed = dict(zip(columns, db.execute("SELECT * FROM scheduled_commands LIMIT 1").fetchone()))
    db.execute("DELETE FROM scheduled_commands")
    now = int(time.time() * 1000)

    def schedule(i):
        # Switched off, newest run first: the core lists them in this order.
        row = dict(seed, id=f"big-{i:05d}", name=f"big schedule {i:05d}", command=f"echo {i}", created_at=now - i,
                   updated_at=now - i, last_run_at=now - i * 60000, is_enabled=0)
        return [row[c] for c in columns]
    db.executemany(f"INSERT INTO scheduled_commands ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                   (schedule(i) for i in range(schedules)))
    db.executemany("INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, exit_code, "
                   "stdout, stderr, status, attempt) VALUES (?, ?, ?, ?, 120, 0, ?, '', 'success', 1)",
                   ((f"run-{i:05d}-{j:03d}", f"big-{i:05d}", now - j * 3600000, now - j * 3600000 + 120,
                     f"output of run {j}\n") for i in range(schedules) for j in range(runs)))
    db.commit()
    db.close()


def test_schedules_page_stays_usable_with_2000_schedules(world):
    _first_start(world)
    write_schedules(world.database())
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"), 60,
             "the workspace drawn")
    session.run("history.pushState({}, '', '/schedules'); dispatchEvent(new PopStateEvent('popstate')); return true;")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"schedule-item-big-00000\"]');"), 60,
             "the first schedule drawn")
    drawn = session.run("return document.querySelectorAll('.sched-item').length;")
    if not 0 < drawn < 200:
        raise AssertionError(f"the schedules page drew {drawn} items of {SCHEDULES}")
    expect_equal(session.run("return 6 * 7;"), 42, "a script in the main page with the list open")

    last = f"big-{SCHEDULES - 1:05d}"

    def scrolled_to_end():
        return session.run("const s = document.querySelector('.sched-list__scroll'); s.scrollTop = s.scrollHeight;"
                           "const items = document.querySelectorAll('.sched-item');"
                           "return items[items.length - 1]?.dataset.scheduleId;") == last
    wait_for(scrolled_to_end, 30, "the last schedule drawn at the end of the list")
    drawn = session.run("return document.querySelectorAll('.sched-item').length;")
    if not 0 < drawn < 200:
        raise AssertionError(f"the list drew {drawn} items at its end")

    # A real press on the last schedule's name selects it; its history shows the newest 50 runs.
    pointer._click_at(world, session, pointer._centre(session, f'[data-testid="schedule-item-{last}"] .sched-item__name'))
    wait_for(lambda: session.run("return document.querySelector('.sched-item--selected')?.dataset.scheduleId;") == last,
             30, "the last schedule selected")
    wait_for(lambda: session.run("return document.querySelector('[data-testid=\"schedule-details\"]')?.textContent"
                                 " ?? '';").find(f"big schedule {SCHEDULES - 1:05d}") >= 0, 30, "its details")
    wait_for(lambda: session.run("return document.querySelector('.sched-execution')?.dataset.testid;")
             == f"execution-run-{SCHEDULES - 1:05d}-000", 30, "its newest run first in the history")
    rows = session.run("return document.querySelectorAll('.sched-execution').length;")
    if not 0 < rows <= 50:
        raise AssertionError(f"the history drew {rows} rows")

    # The newest run opens to its output.
    session.run("document.querySelector('.sched-execution__line').click(); return true;")
    wait_for(lambda: session.run("return document.querySelector(\"[data-testid^='execution-stdout-']\")?.textContent;")
             == "output of run 0\n", 15, "the run's output")
    expect_equal(session.run("return 6 * 7;"), 42, "a script in the main page after the history")
