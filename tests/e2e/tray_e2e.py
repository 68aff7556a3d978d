"""End-to-end checks of the menu-bar icon, its panel and signed updates in the real program.

The icon is hosted by Debian's status-notifier-watcher and gtk-sni-tray-standalone (a tray bar at
the top of the screen); xdotool clicks it like a user. Updates come from a loopback HTTP server
with packages signed at test time by minisign, installed into a temporary copy of the program.
Uses the harness of run_e2e.py, which collects these tests.
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import time

from run_e2e import MAIN_TITLE, TRAY_TITLE, expect_equal, wait_for

__all__ = [
    "test_tray_item_activate_toggles_the_panel_and_quit_exits_0",
    "test_tray_click_shows_running_output_stop_escape_and_scheduler",
    "test_update_now_replaces_a_copy_of_the_program_and_a_tampered_one_changes_nothing",
]

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")


def _screenshot(session, name, selector=None):
    """The page (or one element of it) as a PNG under build/screens/."""
    os.makedirs(SCREENS, exist_ok=True)
    if selector:
        element = session.command("POST", "/element", {"using": "css selector", "value": selector})
        element_id = next(iter(element.values()))
        png = session.screenshot(element_id)
    else:
        png = session.screenshot()
    with open(os.path.join(SCREENS, name + ".png"), "wb") as out:
        out.write(png)


def _start_tray_host(world):
    world.spawn(["status-notifier-watcher"])
    world.spawn(["gtk-sni-tray-standalone", "--top", "--end", "--size", "32"])


def _tray_icon_point(world):
    """The middle of the first icon in the tray bar (its window is the bar's only one)."""
    def find():
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gtk-sni-tray-standalone"],
                                env=world.env, capture_output=True, text=True)
        ids = result.stdout.split()
        if not ids:
            return None
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env=world.env,
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if int(values.get("WIDTH", 0)) < 16:
            return None
        # Icons are packed at the bar's end; the last 32 pixels hold ours, the only one.
        x = int(values["X"]) + int(values["WIDTH"]) - 16
        y = int(values["Y"]) + int(values["HEIGHT"]) // 2
        return x, y
    return wait_for(find, 20, "the tray bar with the icon")


def _click(world, point):
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], env=world.env, check=True)


def _post_without_waiting(session, cmd, args):
    session.run("window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}));"
                "return true;", cmd, args)


def test_tray_click_shows_running_output_stop_escape_and_scheduler(world):
    _start_tray_host(world)
    session = world.start_session()
    session.switch_to_page("/tray-panel.html")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"tray-panel\"]');"), 20,
             "the panel page loaded")
    main = session.switch_to_page("/index.html")
    created = session.invoke("create_schedule", {"input": {
        "name": "Nightly build", "command": "sleep 2; echo first; echo; echo second; echo third; sleep 60",
        "cronExpression": "0 3 * * *"}})
    schedule_id = created["value"]["id"]
    _post_without_waiting(session, "run_schedule_now", {"id": schedule_id})

    time.sleep(1.2)  # the icon ignores a click right after the program's own start-up events
    _click(world, _tray_icon_point(world))
    wait_for(lambda: world.visible(TRAY_TITLE), 15, "the panel after a click on the icon")
    session.switch_to_page("/tray-panel.html")
    row = f'[data-testid="tray-run-{schedule_id}"]'
    lines = wait_for(lambda: session.run(
        f"const r = document.querySelector('{row}');"
        "return r && [...r.querySelectorAll('.tray-panel__output')].map(e => e.textContent).join('|');"),
        20, "the running schedule's output in the panel")
    wait_for(lambda: "└─ third" in (session.run(
        f"const r = document.querySelector('{row}');"
        "return r ? [...r.querySelectorAll('.tray-panel__output')].map(e => e.textContent).join('|') : '';") or ""),
        10, "the last two output lines")
    expect_equal(session.run(f"return [...document.querySelector('{row}').querySelectorAll('.tray-panel__output')]"
                             ".map(e => e.textContent);"), ["└─ second", "└─ third"], "output lines (" + lines + ")")
    _screenshot(session, "tray-panel-running", '[data-testid="tray-panel"]')

    session.run(f"document.querySelector('[data-testid=\"tray-stop-{schedule_id}\"]').click(); return true;")
    wait_for(lambda: session.run("return !!document.querySelector('.tray-panel__empty');"), 20,
             "the run to end after Stop")
    _screenshot(session, "tray-panel-idle", '[data-testid="tray-panel"]')

    session.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return true;")
    wait_for(lambda: not world.visible(TRAY_TITLE), 10, "Escape to hide the panel")

    time.sleep(0.6)
    _click(world, _tray_icon_point(world))
    wait_for(lambda: world.visible(TRAY_TITLE), 15, "the panel after a second click")
    # The last of the panel's buttons (its texts are in the stored language, zh-TW by default).
    session.run("[...document.querySelectorAll('.tray-panel__buttons button')].at(-1).click(); return true;")
    wait_for(lambda: not world.visible(TRAY_TITLE), 10, "the panel to hide after Scheduler")
    session.command("POST", "/window", {"handle": main})
    wait_for(lambda: session.run("return location.pathname;") == "/schedules", 10, "the main window on /schedules")


def _gdbus_call(world, dest, path, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                           *args], env=world.env, capture_output=True, text=True)


def test_tray_item_activate_toggles_the_panel_and_quit_exits_0(world):
    world.spawn(["status-notifier-watcher"])
    app = world.start_app()
    wait_for(lambda: world.visible(MAIN_TITLE), 20, "the main window")
    item = f"org.kde.StatusNotifierItem-{app.pid}-1"
    time.sleep(1.1)  # past the guard after the start-up's own events
    wait_for(lambda: _gdbus_call(world, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
             .returncode == 0, 10, "Activate on the item")
    wait_for(lambda: world.visible(TRAY_TITLE), 10, "the panel after Activate")
    reply = _gdbus_call(world, item, "/MenuBar", "com.canonical.dbusmenu.Event", "4", "clicked", "<0>", "0")
    expect_equal(reply.returncode, 0, "the quit item's event " + reply.stderr)
    expect_equal(app.wait(20), 0, "exit status after Quit Tessary")


# ---------------------------------------------------------------- updates

def _sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _make_update(world, app):
    """A copy of the program, a signed package of it and a loopback server offering it."""
    root = os.path.join(world.root, "update")
    program = os.path.join(root, "program")
    serve = os.path.join(root, "serve")
    os.makedirs(os.path.join(serve, "releases"))
    os.makedirs(program)
    for name in ("tessary", "tessary-mcp"):
        shutil.copy2(os.path.join(os.path.dirname(app), name), os.path.join(program, name))
    content = os.path.join(root, "content")
    os.makedirs(content)
    for name in ("tessary", "tessary-mcp"):
        shutil.copy2(os.path.join(program, name), os.path.join(content, name))
    with open(os.path.join(content, "tessary-mcp"), "ab") as f:
        f.write(b"\n")  # the new server differs from the old one
    package = os.path.join(serve, "tessary.tar.zst")
    subprocess.run(["tar", "--zstd", "-cf", package, "-C", content, "tessary", "tessary-mcp"], check=True)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(root, "k.pub"), "-s", os.path.join(root, "k.key")],
                   check=True, capture_output=True)
    # The signed comment names the version the manifest offers, or the package is refused.
    subprocess.run(["minisign", "-S", "-s", os.path.join(root, "k.key"), "-m", package,
                    "-t", "timestamp:1 file:tessary.tar.zst tessary 99.0.0"], check=True, capture_output=True)
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    server = world.spawn(["python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", serve],
                         stdout=subprocess.PIPE)
    port = int(server.stdout.readline().decode().split(" port ")[1].split()[0])
    manifest = {"version": "99.0.0", "notes": "e2e", "platforms": {"linux-x86_64": {
        "url": f"http://127.0.0.1:{port}/tessary.tar.zst", "signature": signature}}}
    with open(os.path.join(serve, "releases", "update-manifest.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(root, "k.pub"), "rb") as f:
        world.env["TESSARY_UPDATE_PUBKEY"] = base64.b64encode(f.read()).decode()
    world.env["TESSARY_UPDATE_ORIGIN"] = f"http://127.0.0.1:{port}"
    return program, package


BUTTON = "document.querySelector('[data-testid=\"updates-button\"]')"
DESCRIPTION = "document.querySelector('[data-testid=\"updates-description\"]').textContent"


def _run_while_loading(session, script):
    """The script's answer, or None while the page is between two documents."""
    try:
        return session.run(script)
    except AssertionError:
        return None


def _offered(session):
    return _run_while_loading(session, f"return !!{BUTTON} && {BUTTON}.classList.contains('updates-row__button--primary');")


def _check_then_install(session):
    """Checks for updates (whatever the page's language) and presses the offered update's button."""
    # The page's own background check runs five seconds after start; let it pass first, so that the
    # click below is not taken for "Update Now" by an update it has just offered.
    wait_for(lambda: _run_while_loading(session, f"return performance.now() > 8000 && !!{BUTTON} &&"
                                                 f" {BUTTON}.getAttribute('aria-busy') === 'false';"),
             40, "the updates row")
    if not _offered(session):
        session.run(f"{BUTTON}.click(); return true;")
    wait_for(lambda: _offered(session), 60, "the offered update")
    _screenshot(session, "settings-updates-available")
    session.run(f"{BUTTON}.click(); return true;")


def _open_settings(session):
    """The main window past onboarding, in English, on /settings."""
    session.switch_to_page("/index.html")
    reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
    expect_equal(reply.get("ok"), True, "update_settings")
    session.navigate("location.assign('/settings?category=updates');")


def _app_pid(world, program):
    def find():
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    if os.readlink(f"/proc/{pid}/exe").startswith(os.path.join(program, "tessary")):
                        return int(pid)
                except OSError:
                    pass
        return None
    return wait_for(find, 20, "the program's process")


def test_update_now_replaces_a_copy_of_the_program_and_a_tampered_one_changes_nothing(world):
    program, package = _make_update(world, world.app)
    world.app = os.path.join(program, "tessary")

    # A tampered package: refused, the copy unchanged, the process the same program.
    original = package + ".orig"
    shutil.copy2(package, original)
    with open(package, "r+b") as f:
        f.seek(os.path.getsize(package) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 1]))
    before = {name: _sha(os.path.join(program, name)) for name in ("tessary", "tessary-mcp")}
    session = world.start_session()
    _open_settings(session)
    _check_then_install(session)
    wait_for(lambda: not _offered(session) and "v1.16.0" in (_run_while_loading(session, f"return {DESCRIPTION};") or ""), 60,
             "the refused install to return to the current version")
    expect_equal({name: _sha(os.path.join(program, name)) for name in before}, before, "files after a tampered package")
    expect_equal(sorted(os.listdir(program)), ["tessary", "tessary-mcp"], "nothing left in the program's folder")

    # The signed package: installed by renames, and the program comes back in place of the old one.
    shutil.move(original, package)
    pid = _app_pid(world, program)
    old_inode = os.stat(f"/proc/{pid}/exe").st_ino
    _check_then_install(session)
    wait_for(lambda: _sha(os.path.join(program, "tessary-mcp")) != before["tessary-mcp"], 60, "the new files")
    new_inode = os.stat(os.path.join(program, "tessary")).st_ino
    if new_inode == old_inode:
        raise AssertionError("the program file was not replaced")
    wait_for(lambda: os.path.exists(f"/proc/{pid}/exe") and os.stat(f"/proc/{pid}/exe").st_ino == new_inode, 30,
             "the process to run the new program")
    wait_for(lambda: world.visible(MAIN_TITLE), 30, "the restarted program's main window")
    expect_equal(sorted(os.listdir(program)), ["tessary", "tessary-mcp"], "no staging left behind")
