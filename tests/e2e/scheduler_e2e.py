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


def test_scheduler_sigkill_during_manual_run_ends_its_processes(world):
    """A killed program cannot cancel its runs: each run's guard ends the run's whole group, whose
    processes here ignore SIGTERM, and the next start records the run as interrupted."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    app_pid = _app_pid(world, session)
    helper = os.path.join(os.path.dirname(os.path.realpath(world.app)), "tessary-test-helper")
    marker = f"guarded-{os.getpid()}-{int(time.time())}"
    created = session.invoke("create_schedule", {"input": {
        "name": "Stubborn export", "cronExpression": "0 3 * * *",
        "command": f"'{helper}' ignore-term {marker} & '{helper}' ignore-term {marker}; echo never"}})
    schedule_id = created["value"]["id"]
    _post_without_waiting(session, "run_schedule_now", {"id": schedule_id})
    wait_for(lambda: len(_processes_with_argument(marker)) == 2, 20, "the run's two processes")

    os.kill(app_pid, signal.SIGKILL)
    wait_for(lambda: _ended(app_pid), 30, "the program to end")
    wait_for(lambda: not _processes_with_argument(marker), 10, "the run's processes to end with the program")
    session.close()
    world.session = None

    world.start_app()
    def recorded():
        rows = subprocess.run(["sqlite3", "-separator", "|", world.database(),
                               "SELECT status, stderr FROM schedule_executions WHERE schedule_id = "
                               f"'{schedule_id}'; SELECT count(*) FROM running_schedule_pids;"],
                              capture_output=True, text=True)
        return rows.stdout.split("\n") if rows.returncode == 0 else None
    wait_for(lambda: recorded() == ["failed|Interrupted: the application ended while the run was in progress",
                                    "0", ""], 30, "the interrupted run recorded at the next start")
    if _processes_with_argument(marker):
        raise AssertionError("processes of the run came back")
