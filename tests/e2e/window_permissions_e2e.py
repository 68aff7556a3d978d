"""End-to-end checks of what each window may do, on one start of the real program.

From the main window, the palette, the tray panel, a diff window, a file-viewer window and a toast:
a command, a host service and an emitted event outside the window's set, and a path outside the
home folder, are each refused with the host's text; the page's own work goes on afterwards; and
terminal output never reaches the palette or the tray panel, even when their pages ask for it.
"""
import os
import subprocess
import time

from diff_e2e import _git, _write
from library_e2e import switch_to_main
from run_e2e import expect_equal, wait_for
import palette_e2e as palette

OUTSIDE_FILE = "/etc/hostname"


def _call_refused(window, name):
    return {"ok": False, "error": f'Not allowed: window "{window}" may not call "{name}"'}


def _emit_refused(window, event):
    return {"ok": False, "error": f'Not allowed: window "{window}" may not emit "{event}"'}


def _receive_refused(window, event):
    return {"ok": False, "error": f'Not allowed: window "{window}" may not receive "{event}"'}


def _toast_refused(name, verb="call"):
    """Refused for whichever toast asked (each toast has a label of its own, "toast-" and a number)."""
    def check(reply):
        error = reply.get("error", "")
        prefix, suffix = 'Not allowed: window "toast-', f'" may not {verb} "{name}"'
        return (reply.get("ok") is False and error.startswith(prefix) and error.endswith(suffix)
                and error[len(prefix):-len(suffix)].isdigit())
    return check


def _outside(path):
    return {"ok": False, "error": f'Not allowed: "{path}" is outside the home folder'}


def _invoke_all(session, calls):
    """Every call at once from the current window's page, in one round trip (a toast lives 1.5 s)."""
    return session.run_async(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map(([cmd, args]) =>"
        " window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args})).catch((e) => ({rejected: String(e)}))))"
        ".then(done, (e) => done([{rejected: String(e)}]));", [[cmd, args] for cmd, args, _ in calls])


def _check_all(session, window, calls):
    replies = _invoke_all(session, calls)
    for (cmd, args, expected), reply in zip(calls, replies):
        if callable(expected):
            if not expected(reply):
                raise AssertionError(f"{window}: {cmd} {args}: unexpected reply {reply!r}")
        else:
            expect_equal(reply, expected, f"{window}: {cmd} {args}")


def _ok(reply):
    return reply.get("ok") is True


def _page_loaded(session):
    wait_for(lambda: session.run("return document.readyState;") == "complete", 30, "the page loaded")


def _repository(world):
    repo = os.path.join(world.env["HOME"], "project")
    os.makedirs(repo)
    _git(world, repo, "init", "-q", "-b", "main")
    _write(os.path.join(repo, "notes.md"), "# Notes\n")
    _git(world, repo, "add", "-A")
    _git(world, repo, "commit", "-q", "-m", "base")
    _write(os.path.join(repo, "notes.md"), "# Notes\n\nchanged\n")
    return repo


def _toast_checks(world, session, calls):
    """Runs the checks in a toast; a toast that closes before the driver reaches it is shown again."""
    for attempt in range(4):
        switch_to_main(session)
        palette._ok(session.invoke("show_toast", {"message": f"Permissions {attempt}", "toastType": None}), "show_toast")
        try:
            session.switch_to_page("/toast")
            wait_for(lambda: "Permissions" in (session.run("return document.body ? document.body.innerText : '';") or ""),
                     5, "the toast's message")
            _check_all(session, "toast", calls)
            # Refused calls leave the toast showing its message.
            expect_equal("Permissions" in session.run("return document.body.innerText;"), True, "the toast's message")
            return
        except AssertionError as error:
            # Gone mid-way (the window closed under the driver): try again with a new toast.
            if "no such window" not in str(error) and "timed out" not in str(error):
                raise
        time.sleep(2)
    raise AssertionError("no toast stayed long enough to be checked")


def test_every_window_is_held_to_its_own_set(world):
    home = world.env["HOME"]
    repo = _repository(world)
    outside_dir = os.path.join(world.root, "outside")  # a temporary folder outside the test HOME
    os.makedirs(outside_dir)
    link = os.path.join(home, "etc-link")
    os.symlink("/etc", link)
    session = world.start_session()
    main = switch_to_main(session)
    _page_loaded(session)

    # The palette, a diff window and a file viewer, opened as their pages are opened in use.
    palette._ok(session.invoke("show_palette_window"), "show_palette_window")
    palette._ok(session.invoke("open_diff_window", {"repoRoot": repo, "filePath": "notes.md"}), "open_diff_window")
    viewer_label = f"file-viewer-{int(time.time() * 1000)}"
    notes = os.path.join(repo, "notes.md")
    palette._ok(session.invoke("host:window.create", {
        "label": viewer_label, "url": "/file-viewer?file=" + notes.replace("/", "%2F"), "title": "notes.md",
        "width": 800, "height": 600}), "host:window.create")

    # Main window: nothing outside its set, nothing outside the home folder; its own work goes on.
    switch_to_main(session)
    _check_all(session, "main", [
        ("hide_tray_panel", {}, _call_refused("main", "hide_tray_panel")),
        ("host:fs.remove", {"path": os.path.join(home, "x")}, _call_refused("main", "host:fs.remove")),
        ("host:emit", {"event": "auth-callback", "payload": "tessary://auth/callback?code=x"},
         _emit_refused("main", "auth-callback")),
        ("host:fs.watch", {"path": "/etc"}, _outside("/etc")),
        ("host:fs.watch", {"path": link}, _outside(link)),
        ("host:file.readText", {"path": OUTSIDE_FILE}, _outside(OUTSIDE_FILE)),
        ("host:file.writeText", {"path": os.path.join(outside_dir, "x.txt"), "content": "x"},
         _outside(os.path.join(outside_dir, "x.txt"))),
        ("host:dialog.open", {"folder": "/etc"}, _outside("/etc")),
    ])
    expect_equal(os.listdir(outside_dir), [], "files written outside the home folder")
    _check_all(session, "main", [
        ("get_settings", {}, _ok),
        ("host:fs.watch", {"path": repo}, _ok),
        ("read_file_content", {"path": notes}, {"ok": True, "value": "# Notes\n\nchanged\n"}),
    ])

    # Terminal output reaches the main window's page, never the palette's or the tray panel's.
    info = palette._ok(session.invoke("create_terminal_session", {"shell": "/bin/sh"}), "create_terminal_session")
    output, exit_event = f"terminal-output:{info['id']}", f"terminal-exit:{info['id']}"
    session.record_events(output)
    tray = session.switch_to_page("/tray-panel.html")
    _page_loaded(session)
    session.record_events()
    _check_all(session, "tray-panel", [
        ("host:event.listen", {"event": output}, _receive_refused("tray-panel", output)),
        ("delete_schedule", {"id": "sched-x"}, _call_refused("tray-panel", "delete_schedule")),
        ("host:clipboard.readText", {}, _call_refused("tray-panel", "host:clipboard.readText")),
        ("host:emit", {"event": "auth-callback", "payload": "x"}, _emit_refused("tray-panel", "auth-callback")),
        ("host:fs.watch", {"path": "/etc"}, _call_refused("tray-panel", "host:fs.watch")),
        ("read_file_content", {"path": OUTSIDE_FILE}, _call_refused("tray-panel", "read_file_content")),
    ])
    palette_window = session.switch_to_page("/palette")
    _page_loaded(session)
    session.record_events()
    _check_all(session, "palette", [
        ("host:event.listen", {"event": output}, _receive_refused("palette", output)),
        ("host:event.listen", {"event": exit_event}, _receive_refused("palette", exit_event)),
        ("create_terminal_session", {}, _call_refused("palette", "create_terminal_session")),
        ("write_to_terminal", {"sessionId": info["id"], "data": "echo x\n"}, _call_refused("palette", "write_to_terminal")),
        ("host:fs.watch", {"path": home}, _call_refused("palette", "host:fs.watch")),
        ("host:emit", {"event": "auth-callback", "payload": "x"}, _emit_refused("palette", "auth-callback")),
        ("read_file_content", {"path": OUTSIDE_FILE}, _call_refused("palette", "read_file_content")),
    ])
    session.command("POST", "/window", {"handle": main})
    palette._ok(session.invoke("write_to_terminal", {"sessionId": info["id"], "data": "echo perm-$((6*7))\n"}),
                "write_to_terminal")
    wait_for(lambda: "perm-42" in "".join(str(e["payload"]) for e in session.seen_events() if e["name"] == output), 20,
             "the output in the main window")
    palette._ok(session.invoke("write_to_terminal", {"sessionId": info["id"], "data": "exit\n"}), "write_to_terminal")
    time.sleep(0.5)  # anything misrouted would be batched within a frame or two
    for handle, name in ((tray, "tray panel"), (palette_window, "palette")):
        session.command("POST", "/window", {"handle": handle})
        expect_equal([e for e in session.seen_events() if e["name"].startswith("terminal-")], [],
                     f"terminal events in the {name}")
    # Their own work still goes on.
    session.command("POST", "/window", {"handle": tray})
    _check_all(session, "tray-panel", [("get_schedules", {}, _ok), ("get_settings", {}, _ok)])
    session.command("POST", "/window", {"handle": palette_window})
    _check_all(session, "palette", [("search_snippets", {"query": ""}, _ok), ("get_settings", {}, _ok)])

    # The diff window reads git and nothing else.
    session.switch_to_page("/diff?repo=")
    _page_loaded(session)
    label = "diff-0"
    _check_all(session, label, [
        ("read_file_content", {"path": notes}, _call_refused(label, "read_file_content")),
        ("host:fs.watch", {"path": repo}, _call_refused(label, "host:fs.watch")),
        ("host:emit", {"event": "tray-navigate", "payload": {"route": "/"}}, _call_refused(label, "host:emit")),
        ("host:file.readText", {"path": OUTSIDE_FILE}, _call_refused(label, "host:file.readText")),
        ("host:event.listen", {"event": output}, _receive_refused(label, output)),
    ])
    _check_all(session, label, [("get_git_status", {"path": repo}, _ok)])

    # The file viewer: its own file tools reach any file, its watches only the home folder.
    session.switch_to_page("/file-viewer?file=")
    _page_loaded(session)
    _check_all(session, viewer_label, [
        ("create_terminal_session", {}, _call_refused(viewer_label, "create_terminal_session")),
        ("host:dialog.save", {}, _call_refused(viewer_label, "host:dialog.save")),
        ("host:emit", {"event": "tray-navigate", "payload": {"route": "/"}}, _call_refused(viewer_label, "host:emit")),
        ("host:fs.watch", {"path": "/etc"}, _outside("/etc")),
        ("host:fs.watch", {"path": link}, _outside(link)),
        ("host:event.listen", {"event": output}, _receive_refused(viewer_label, output)),
    ])
    _check_all(session, viewer_label, [
        ("read_file_content", {"path": notes}, {"ok": True, "value": "# Notes\n\nchanged\n"}),
        ("host:fs.watch", {"path": repo}, _ok),
    ])

    # A toast may do nothing at all.
    _toast_checks(world, session, [
        ("get_settings", {}, _toast_refused("get_settings")),
        ("host:clipboard.writeText", {"text": "x"}, _toast_refused("host:clipboard.writeText")),
        ("host:emit", {"event": "snippets-changed", "payload": None}, _toast_refused("host:emit")),
        ("host:fs.watch", {"path": "/etc"}, _toast_refused("host:fs.watch")),
        ("read_file_content", {"path": OUTSIDE_FILE}, _toast_refused("read_file_content")),
        ("host:event.listen", {"event": output}, _toast_refused(output, "receive")),
    ])
