"""End-to-end checks of the scheduler in the real program: quitting, or being killed, while a manual
run is in progress. Uses the harness of run_e2e.py."""
import os
import signal
import subprocess
import time

from run_e2e import expect_equal, wait_for

__all__ = [
    "test_scheduler_sigterm_during_manual_run_cancels_it",
    "test_scheduler_sigkill_during_manual_run_ends_its_processes",
    "test_scheduler_start_ends_runs_that_outlived_a_killed_program",
]


def _processes():
    """(pid, state, parent pid, arguments) of every live process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        yield int(entry), fields[0], int(fields[1]), arguments


def _children(pid):
    return [child for child, _, parent, _ in _processes() if parent == pid]


def _processes_with_argument(marker):
    """The pids of processes (not zombies) with `marker` among their arguments."""
    return [pid for pid, state, _, arguments in _processes() if marker.encode() in arguments and state != "Z"]


def _ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def _post_without_waiting(session, cmd, args):
    session.run("window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}));"
                "return true;", cmd, args)


def _app_pid(world, session):
    return wait_for(lambda: next((pid for pid in _children(session.driver.pid)
                                  if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(world.app)), None),
                    15, "the program started by the driver")


def test_scheduler_sigterm_during_manual_run_cancels_it(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    app_pid = _app_pid(world, session)
    # A run whose shell starts a child of its own: both must end with the program.
    marker = f"{4000 + os.getpid() % 1000}.{int(time.time()) % 1000}"
    created = session.invoke("create_schedule", {"input": {
        "name": "Long export", "command": f"sleep {marker} & sleep {marker}; echo never",
        "cronExpression": "0 3 * * *"}})
    schedule_id = created["value"]["id"]
    _post_without_waiting(session, "run_schedule_now", {"id": schedule_id})
    wait_for(lambda: len(_processes_with_argument(marker)) == 2, 20, "the run's two processes")

    os.kill(app_pid, signal.SIGTERM)
    # The program is the driver's child, so the driver reaps it; its end is seen through /proc.
    wait_for(lambda: _ended(app_pid), 30, "the program to exit")
    left = _processes_with_argument(marker)
    if left:
        raise AssertionError(f"processes of the run outlived the program: {left}")

    rows = subprocess.run(["sqlite3", "-separator", "|", world.database(),
                           "SELECT status, trigger_source FROM schedule_executions WHERE schedule_id = "
                           f"'{schedule_id}'; SELECT count(*) FROM running_schedule_pids;"],
                          capture_output=True, text=True)
    expect_equal(rows.returncode, 0, "sqlite3 " + rows.stderr)
    expect_equal(rows.stdout.split(), ["cancelled|manual", "0"], "the run's execution rows and pid rows")


def _sql(world, statement):
    rows = subprocess.run(["sqlite3", "-separator", "|", "-cmd", ".timeout 5000", world.database(), statement],
                          capture_output=True, text=True)
    return rows.stdout.split("\n") if rows.returncode == 0 else None


def _kill_app_during_overlapping_runs(world, guards_killed_first):
    """Two runs of one schedule overlap, one started by hand and one by the loop, with processes
    that ignore SIGTERM; the program is killed. Either each run's guard ends its group, or (the
    guards killed first) the groups live on until the next start ends them. That start records
    each run as interrupted, with the trigger that started it."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    app_pid = _app_pid(world, session)
    helper = os.path.join(os.path.dirname(os.path.realpath(world.app)), "tessary-test-helper")
    marker = f"guarded-{os.getpid()}-{int(time.time())}"

    def end_leftovers():
        for pid in _processes_with_argument(marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    world.closers.append(end_leftovers)
    created = session.invoke("create_schedule", {"input": {
        "name": "Stubborn export", "cronExpression": "0 3 * * *",
        "command": f"'{helper}' ignore-term {marker} & '{helper}' ignore-term {marker}; echo never"}})
    schedule_id = created["value"]["id"]
    _post_without_waiting(session, "run_schedule_now", {"id": schedule_id})
    wait_for(lambda: len(_processes_with_argument(marker)) == 2, 20, "the manual run's two processes")
    # Due now: the loop starts a second run once it reloads, which a new schedule makes it do.
    expect_equal(_sql(world, f"UPDATE scheduled_commands SET next_run_at = {int(time.time() * 1000)} "
                             f"WHERE id = '{schedule_id}'"), [""], "moving the schedule's next run")
    session.invoke("create_schedule", {"input": {"name": "Wake", "command": "true", "cronExpression": "0 3 * * *"}})
    wait_for(lambda: len(_processes_with_argument(marker)) == 4, 40, "the scheduled run's two processes")
    wait_for(lambda: _sql(world, "SELECT trigger_source FROM running_schedule_pids WHERE schedule_id = "
                                 f"'{schedule_id}' ORDER BY trigger_source") == ["manual", "scheduled", ""],
             10, "a running row for each run")

    if guards_killed_first:
        guards = [pid for pid in _processes_with_argument("tessary-run-guard") if pid in _children(app_pid)]
        expect_equal(len(guards), 2, "the guards of the two runs")
        for guard in guards:
            os.kill(guard, signal.SIGKILL)
    os.kill(app_pid, signal.SIGKILL)
    wait_for(lambda: _ended(app_pid), 30, "the program to end")
    if guards_killed_first:
        time.sleep(1)
        expect_equal(len(_processes_with_argument(marker)), 4, "the runs' processes without their guards")
    else:
        wait_for(lambda: not _processes_with_argument(marker), 10, "the runs' processes to end with the program")
    session.close()
    world.session = None

    world.start_app()
    interrupted = "Interrupted: the application ended while the run was in progress"
    wait_for(lambda: _sql(world, "SELECT status, trigger_source, stderr FROM schedule_executions WHERE schedule_id = "
                                 f"'{schedule_id}' ORDER BY trigger_source; SELECT count(*) FROM running_schedule_pids;")
             == [f"failed|manual|{interrupted}", f"failed|scheduled|{interrupted}", "0", ""],
             30, "both interrupted runs recorded at the next start")
    wait_for(lambda: not _processes_with_argument(marker), 10, "no process of either run left")


def test_scheduler_sigkill_during_manual_run_ends_its_processes(world):
    """A killed program cannot cancel its runs: each run's guard ends the run's whole group."""
    _kill_app_during_overlapping_runs(world, guards_killed_first=False)


def test_scheduler_start_ends_runs_that_outlived_a_killed_program(world):
    """Runs whose guards were gone too are ended, and recorded, by the next start."""
    _kill_app_during_overlapping_runs(world, guards_killed_first=True)
