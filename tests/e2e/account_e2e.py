"""End-to-end checks of sign-in, the launch record and crash reports, against a loopback stand-in
of the hosted backend (backend_server.py) in the real program.

The program reads the service addresses from its environment. A fake browser (an `xdg-open` on
PATH, registered as the desktop's http handler) records the sign-in address; the test plays the
browser and the callback page and hands the deep link to the running program by launching it
again. The session is looked up in the harness's gnome-keyring with `secret-tool`, the owner with
`sqlite3`. Screens of the account view and its dialogs go to build/screens/.
Uses the harness of run_e2e.py, which collects these tests.
"""
import json
import os
import sqlite3
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

from backend_server import USER_EMAIL, USER_ID, BackendServer
from run_e2e import MAIN_TITLE, expect_equal, stop_group, wait_for

__all__ = ["test_account_sign_in_claim_restart_and_forged_links", "test_account_failures_roll_back",
           "test_account_launch_record_and_crash_reports"]

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")
ANON_KEY = "anon-e2e-key"
CRASH_KEY = "0123456789abcdef0123456789abcdef"
STORAGE_ACCOUNT = "auth:sb-127-auth-token"


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def _prepare(world, backend):
    world.env["TESSARY_BACKEND_URL"] = backend.base_url
    world.env["TESSARY_BACKEND_ANON_KEY"] = ANON_KEY
    world.env["TESSARY_AUTH_CALLBACK_URL"] = backend.base_url + "/auth/callback.html"
    world.env["TESSARY_CRASH_REPORT_URL"] = f"http://{CRASH_KEY}@127.0.0.1:{backend.port}/7"
    # The fake browser: `xdg-open` on PATH records what it is asked to open, and the desktop's
    # http(s) handler runs it.
    bin_dir = os.path.join(world.root, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    world.opened = os.path.join(world.root, "opened.txt")
    script = os.path.join(bin_dir, "xdg-open")
    with open(script, "w") as out:
        out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{world.opened}"\n')
    os.chmod(script, 0o755)
    world.env["PATH"] = bin_dir + os.pathsep + world.env["PATH"]
    applications = os.path.join(world.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "e2e-browser.desktop"), "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=xdg-open %u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(world.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(world.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as out:
        out.write("[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                  "x-scheme-handler/https=e2e-browser.desktop\n")


def _opened(world):
    try:
        with open(world.opened) as lines:
            return [line.strip() for line in lines if line.strip()]
    except FileNotFoundError:
        return []


def _sql(world, query):
    result = subprocess.run(["sqlite3", world.database(), query], capture_output=True, text=True)
    expect_equal(result.returncode, 0, "sqlite3 " + result.stderr)
    return result.stdout.strip()


def _secret(world, account=STORAGE_ACCOUNT):
    return subprocess.run(["secret-tool", "lookup", "service", "Tessary", "account", account], env=world.env,
                          capture_output=True, text=True, timeout=20).stdout


def _screenshot(session, name):
    time.sleep(0.5)  # let the window paint what the page just changed
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, name + ".png"), "wb") as out:
        out.write(session.screenshot())


def _q(session, script, *args):
    return session.run(script, *args)


def _click(session, selector):
    _q(session, "document.querySelector(arguments[0]).click(); return true;", selector)


def _present(session, selector):
    return _q(session, "return document.querySelector(arguments[0]) !== null;", selector)


def _text(session, selector):
    return _q(session, "return document.querySelector(arguments[0])?.textContent ?? null;", selector)


def _open_account(session):
    # Right after a reload the page may not listen for the event yet (it then reaches no one): ask again.
    def shown():
        if _present(session, '[data-testid="account-panel"]'):
            return True
        session.emit_from_tray_panel("tray-navigate", {"route": "/settings?category=account"})
        time.sleep(0.5)
        return _present(session, '[data-testid="account-panel"]')
    wait_for(shown, 15, "the account view")


def _routes_shown(session):
    try:
        return _present(session, '[data-testid="workspace-slot"]')
    except AssertionError:  # between two documents
        return False


def _start(world, first=True, before_reload=None):
    """Starts the program; on the first start skips the onboarding (English) and reloads the page."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    if before_reload:
        before_reload()
    if first:
        reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
        expect_equal(reply.get("ok"), True, f"update_settings {reply}")
        session.navigate("location.reload();")
        time.sleep(0.5)
    wait_for(lambda: _routes_shown(session), 30, "the main window's routes")
    return session


def _restart(world, session):
    # Ends the driver and the program it started (one process group).
    stop_group(session.driver)
    world.session = None
    wait_for(lambda: not world.exists(MAIN_TITLE), 15, "the program to end")
    return _start(world, first=False)


def _begin_sign_in(world, session):
    """Clicks through to the provider and plays the browser: answers the callback link."""
    before = len(_opened(world))
    if not _present(session, '[data-testid="sign-in-dialog"]'):
        _click(session, '[data-testid="account-sign-in"]')
    wait_for(lambda: _present(session, '[data-testid="sign-in-github"]'), 10, "the sign-in dialog")
    _click(session, '[data-testid="sign-in-github"]')
    address = wait_for(lambda: _opened(world)[before:] and _opened(world)[before], 15, "the browser to open")
    parsed = urllib.parse.urlsplit(address)
    query = urllib.parse.parse_qs(parsed.query)
    expect_equal(query["provider"], ["github"], "the provider")
    expect_equal(query["code_challenge_method"], ["s256"], "the challenge method")
    try:
        urllib.request.build_opener(_NoRedirect).open(address, timeout=10)
        raise AssertionError("authorize did not redirect")
    except urllib.error.HTTPError as redirect:
        location = redirect.headers["Location"]
    back = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)
    return back["code"][0], back["state"][0]


def _deliver(world, link):
    second = subprocess.run([world.app, link], env=world.env, capture_output=True, text=True, timeout=30)
    expect_equal(second.returncode, 0, "exit status of the launch with the link")


def _local_storage(session):
    return _q(session, "return JSON.stringify(Object.assign({}, localStorage));")


def test_account_sign_in_claim_restart_and_forged_links(world):
    backend = BackendServer()
    _prepare(world, backend)
    session = _start(world)
    try:
        # Anonymous rows made before signing in.
        for title in ("Disk usage", "Ports"):
            reply = session.invoke("create_snippet", {"input": {"title": title, "command": "du -sh ."}})
            expect_equal(reply.get("ok"), True, f"create_snippet {reply}")
        _open_account(session)
        wait_for(lambda: _present(session, '[data-testid="account-signed-out"]'), 10, "the signed-out card")
        _screenshot(session, "account-en-dark-signed-out")

        code, state = _begin_sign_in(world, session)
        wait_for(lambda: _present(session, '[data-testid="sign-in-waiting"]'), 10, "the busy dialog")
        _screenshot(session, "account-en-dark-sign-in-dialog")
        _deliver(world, f"tessary://auth/callback?code={urllib.parse.quote(code)}&state={state}")

        wait_for(lambda: _present(session, '[data-testid="claim-data-dialog"]'), 30, "the claim dialog")
        expect_equal(_text(session, '[data-testid="claim-total"]'), "2", "the anonymous rows offered")
        _screenshot(session, "account-en-dark-claim")
        wait_for(lambda: _present(session, '[data-testid="account-signed-in"]'), 10, "the signed-in card")
        expect_equal(_text(session, '[data-testid="account-email"]'), USER_EMAIL, "the e-mail shown")
        expect_equal(_sql(world, "SELECT user_id FROM current_user;"), USER_ID, "the core's owner")
        stored = _secret(world)
        if '"access_token"' not in stored or '"refresh_token"' not in stored:
            raise AssertionError("the session is not in the keyring")
        storage = _local_storage(session)
        token = json.loads(stored)["access_token"]
        if token in storage or "refresh_token" in storage or "code-verifier" in storage:
            raise AssertionError(f"local storage holds sign-in secrets: {storage[:200]}")

        _click(session, '[data-testid="claim-data"]')
        wait_for(lambda: not _present(session, '[data-testid="claim-data-dialog"]'), 15, "the claim dialog to close")
        expect_equal(_sql(world, "SELECT count(*) FROM snippets WHERE owner_id = '%s';" % USER_ID), "2",
                     "the claimed rows")
        _screenshot(session, "account-en-dark-signed-in")

        # Forged links change nothing: a used code and state, a wrong state, tokens in a fragment.
        exchanges = len(backend.requests_to("/auth/v1/token"))
        for link in (f"tessary://auth/callback?code={code}&state={state}",
                     "tessary://auth/callback?code=forged&state=" + "0" * 32,
                     "tessary://auth/callback#access_token=planted&refresh_token=planted"):
            _deliver(world, link)
        time.sleep(1.5)
        expect_equal(len(backend.requests_to("/auth/v1/token")), exchanges, "token exchanges after forged links")
        expect_equal(_sql(world, "SELECT user_id FROM current_user;"), USER_ID, "the owner after forged links")
        if "planted" in _secret(world):
            raise AssertionError("a planted token reached the keyring")

        # A restart shows the user again, read from the keyring and checked with the backend.
        session = _restart(world, session)
        _open_account(session)
        wait_for(lambda: _present(session, '[data-testid="account-signed-in"]'), 30, "the user after a restart")

        # Signing out clears the owner and deletes the session.
        _click(session, '[data-testid="account-sign-out"]')
        wait_for(lambda: _present(session, '[data-testid="account-signed-out"]'), 15, "the signed-out card")
        expect_equal(_sql(world, "SELECT user_id FROM current_user;"), "LOCAL_ANONYMOUS", "the owner after sign-out")
        expect_equal(_secret(world), "", "the keyring after sign-out")
        if not backend.requests_to("/auth/v1/logout", "POST"):
            raise AssertionError("the backend session was not ended")
    except Exception:
        _screenshot(session, "account-e2e-failure")
        raise
    finally:
        backend.stop()


def test_account_failures_roll_back(world):
    backend = BackendServer()
    _prepare(world, backend)
    session = _start(world)
    try:
        # The account view and the sign-in dialog in other languages and themes.
        for language, theme in (("zh-TW", "light"), ("de", "dark"), ("en", "dark")):
            session.invoke("update_settings", {"input": {"language": language, "theme": theme}})
            session.navigate("location.reload();")
            time.sleep(0.5)
            wait_for(lambda: _routes_shown(session), 30, "the routes after a reload")
            _open_account(session)
            wait_for(lambda: _present(session, '[data-testid="account-signed-out"]'), 10, "the signed-out card")
            if language == "en":
                break
            _screenshot(session, f"account-{language}-{theme}-signed-out")
            _click(session, '[data-testid="account-sign-in"]')
            wait_for(lambda: _present(session, '[data-testid="sign-in-github"]'), 10, "the sign-in dialog")
            _screenshot(session, f"account-{language}-{theme}-sign-in-dialog")
            _click(session, ".account-dialog__close")
        # The backend stops between the browser's visit and the link: the exchange fails visibly.
        code, state = _begin_sign_in(world, session)
        backend.stop()
        _deliver(world, f"tessary://auth/callback?code={code}&state={state}")
        error = wait_for(lambda: _text(session, '[data-testid="sign-in-error"]'), 30, "the sign-in error")
        _screenshot(session, "account-en-dark-unreachable")
        expect_equal(_secret(world), "", "the keyring after a failed exchange")
        expect_equal(_sql(world, "SELECT user_id FROM current_user;"), "LOCAL_ANONYMOUS", "the owner")
        if not error.strip():
            raise AssertionError("an empty error")

        # The database is locked when the core records the owner: the sign-in rolls back.
        backend.restart()
        code, state = _begin_sign_in(world, session)
        lock = sqlite3.connect(world.database(), timeout=10, isolation_level=None)
        lock.execute("BEGIN EXCLUSIVE")
        try:
            _deliver(world, f"tessary://auth/callback?code={code}&state={state}")
            error = wait_for(lambda: _text(session, '[data-testid="sign-in-error"]'), 60, "the owner error")
        finally:
            lock.execute("ROLLBACK")
            lock.close()
        if "lock" not in error.lower() and "busy" not in error.lower():
            raise AssertionError(f"unexpected error: {error!r}")
        _screenshot(session, "account-en-dark-locked")
        expect_equal(_secret(world), "", "the keyring after the rollback")
        expect_equal(_sql(world, "SELECT user_id FROM current_user;"), "LOCAL_ANONYMOUS", "the owner after the rollback")
        if not backend.requests_to("/auth/v1/logout", "POST"):
            raise AssertionError("the rolled-back session was not ended at the backend")
        if _present(session, '[data-testid="account-signed-in"]'):
            raise AssertionError("the view shows a user the core does not have")
    except Exception:
        _screenshot(session, "account-e2e-failure")
        raise
    finally:
        backend.stop()


def test_account_launch_record_and_crash_reports(world):
    backend = BackendServer()
    # The home's path always holds a token-like part (not only when the world's random folder name
    # happens to look like one): the report must still write the whole home as "~".
    home = os.path.join(world.root, "ghp_" + "0123456789abcdefghijklmnopqrstuvwxyz")
    os.makedirs(home)
    world.env["HOME"] = home
    _prepare(world, backend)
    # The record is sent once per start, even when the page reloads; a reload cancels a request
    # still in flight, so the reload waits for it.
    session = _start(world, before_reload=lambda: wait_for(
        lambda: backend.requests_to("/functions/v1/telemetry", "POST"), 15, "the launch record"))
    try:
        if backend.requests_to("/api/7/envelope/"):
            raise AssertionError("a crash report without a crash (session pings are off)")
        # The palette and a toast load pages of their own: no second record.
        session.invoke("show_palette_window")
        session.invoke("show_toast", {"message": "Copied", "toastType": "success"})
        time.sleep(3)
        records = backend.requests_to("/functions/v1/telemetry", "POST")
        expect_equal(len(records), 1, "launch records of one start")
        record = json.loads(records[0]["body"])
        expect_equal(list(record), ["deviceId", "event", "appVersion", "osVersion", "locale"], "the record's keys")
        expect_equal(record["event"], "app_launched", "the event")
        expect_equal(record["appVersion"], "1.16.0", "the version")
        headers = {name.lower() for name in records[0]["headers"]}
        for personal in ("authorization", "apikey", "cookie"):
            if personal in headers:
                raise AssertionError(f"the launch record carried {personal}")

        # An error thrown in the page arrives redacted, without an e-mail.
        session.switch_to_page("/index.html")
        session.run("setTimeout(() => { throw new Error(arguments[0]); }, 0); return true;",
                    f"sync failed for {USER_EMAIL} with token=abc123secret in {home}/projects/x")
        # Another report may come first (a page module whose load the reload cut short): the one
        # for this error is the one naming it.
        report = wait_for(lambda: [r for r in backend.requests_to("/api/7/envelope/", "POST")
                                   if "sync failed" in r["body"]], 20, "the crash report")[0]
        for sent in backend.requests_to("/api/7/envelope/", "POST"):
            for leaked in (USER_EMAIL, "abc123secret", home):
                if leaked in sent["body"]:
                    raise AssertionError(f"a crash report carried {leaked!r}")
        body = report["body"]
        if "~/projects/x" not in body or "[REDACTED]" not in body:
            raise AssertionError(f"the crash report lost its redacted message: {body[:3000]}")

        # With the statistics off, a new start sends nothing.
        settings = {"telemetryEnabled": False}
        expect_equal(session.invoke("update_settings", {"input": settings}).get("ok"), True, "update_settings")
        session = _restart(world, session)
        time.sleep(3)
        expect_equal(len(backend.requests_to("/functions/v1/telemetry", "POST")), 1, "records with telemetry off")
    except Exception:
        _screenshot(session, "account-e2e-failure")
        raise
    finally:
        backend.stop()
