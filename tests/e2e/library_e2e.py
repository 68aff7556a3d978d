"""End-to-end checks of the library page in the real program, all in one start of it: a snippet
typed with real key presses, its variable stored and found by the palette; a search inside a
folder and the folder deleted with its commands; hostile Markdown notes previewed inert; Explain
through the disclosure with a key in gnome-keyring and the loopback model server, Save to Notes;
the failures (no key, a locked database). Screens of the page go to build/screens/. Uses the
harness of run_e2e.py, which collects these tests.
"""
import base64
import json
import os
import sqlite3
import subprocess
import time

from model_server import ModelServer, anthropic_reply
import palette_e2e as palette  # attributes read at run time: the modules import each other
from run_e2e import expect_equal, wait_for

__all__ = ["test_library_page_in_the_real_window"]  # switch_to_main is for bench/library_open.py too

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")
MESSAGES = "/v1/messages"
KEY = "sk-ant-e2e-library"

HOSTILE_NOTES = "\n\n".join([  # blank lines: each raw HTML line is a block of its own
    "# Notes",
    "<script>window.__pwned = 'script'</script>",
    "<img src=x onerror=\"window.__pwned = 'img'\">",
    "[run me](javascript:window.__pwned='link')",
    "[data](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)",
    "![pixel](https://tracker.invalid/p.gif)",
    "<a href=\"#\" onclick=\"window.__pwned='raw'\">raw</a>",
    "```mermaid\ngraph TD; A-->B; click A call window.eval(\"window.__pwned='diagram'\")\n```",
])


def _js(session, script, *args):
    return session.run(script, *args)


def _text(session, selector):
    return session.run("const e = document.querySelector(arguments[0]); return e && e.textContent;", selector)


def _click(session, selector):
    clicked = session.run("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                          selector)
    expect_equal(clicked, True, f"clicking {selector}")


def _click_text(session, selector, text):
    """Clicks the first element matching the selector whose text is exactly `text`."""
    clicked = session.run("const e = [...document.querySelectorAll(arguments[0])]"
                          ".find((x) => x.textContent.trim() === arguments[1]);"
                          "if (!e) return false; e.click(); return true;", selector, text)
    expect_equal(clicked, True, f"clicking {selector} {text!r}")


def _rows(session):
    return session.run("return [...document.querySelectorAll('.snippet-row__name')].map((e) => e.textContent);")


def _sql(world, query):
    result = subprocess.run(["sqlite3", "-json", world.database(), query], capture_output=True, text=True, timeout=20)
    expect_equal(result.returncode, 0, "sqlite3 " + result.stderr)
    return json.loads(result.stdout or "[]")


def _screenshot(session, name):
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, f"{name}.png"), "wb") as handle:
        handle.write(session.screenshot())
    # The notes' diagram, scrolled out of view in the page's picture, on its own.
    if name.endswith("-notes"):
        session.run("document.querySelector('[data-testid=\"md-mermaid\"]').scrollIntoView(); return true;")
        time.sleep(0.3)
        with open(os.path.join(SCREENS, f"{name}-diagram.png"), "wb") as handle:
            handle.write(session.screenshot())


MAIN_PATHS = ("/", "/index.html", "/library", "/settings")


def switch_to_main(session):
    """Switches to the main window, whatever route it shows."""
    def find():
        for handle in session.window_handles():
            try:
                session.command("POST", "/window", {"handle": handle})
                url = session.command("GET", "/url") or ""
            except AssertionError:  # a window that closed meanwhile (a toast)
                continue
            path = url.removeprefix("app://localhost").split("?")[0].split("#")[0]
            if path in MAIN_PATHS:
                return handle
        return None
    return wait_for(find, 15, "the main window's page")


def _open_library(session, **settings):
    """Stores the settings and (re)loads the main page on /library, so that it starts with them."""
    switch_to_main(session)
    palette._ok(session.invoke("update_settings", {"input": settings}), "update_settings")
    session.navigate("location.assign('/library');")
    time.sleep(0.5)
    wait_for(lambda: _loaded(session), 30, "the library list")


def _loaded(session):
    try:
        return session.run("return !!document.querySelector('[data-testid=\"snippet-list\"]');")
    except AssertionError:  # between two documents
        return False


def _main_window(world):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessary$"], env=world.env,
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def _focus(world, session, selector):
    window = wait_for(lambda: _main_window(world), 15, "the main window on screen")
    palette.xdotool(world.env, "windowactivate", "--sync", window)
    session.run("const e = document.querySelector(arguments[0]); e.focus(); e.select && e.select(); return true;", selector)
    wait_for(lambda: session.run("return document.hasFocus() && document.activeElement ==="
                                 " document.querySelector(arguments[0]);", selector), 10, f"the focus in {selector}")


def _type_into(world, session, selector, text):
    """Real key presses into the field, all of them arrived before anything else happens."""
    _focus(world, session, selector)
    palette._type(world, text)
    wait_for(lambda: session.run("return document.querySelector(arguments[0]).value;", selector) == text, 10,
             f"{text!r} in {selector}")


def _record_commands(session):
    """From now on every command the page posts is also noted in window.__posted."""
    # The page posts each call as one JSON text.
    # The handler is kept from the window, or the engine may drop its wrapper with the replaced method.
    session.run("const h = window.webkit.messageHandlers.tessary; const post = h.postMessage.bind(h);"
                "window.__recordedHandler = h; window.__posted = []; h.postMessage = (m) => {"
                " window.__posted.push(JSON.parse(m).cmd); return post(m); };"
                "return true;")


def test_library_page_in_the_real_window(world):
    server = ModelServer()
    world.closers.append(server.close)
    world.env["TESSARY_ANTHROPIC_BASE_URL"] = server.base_url
    session = world.start_session()
    try:
        session.switch_to_page("/index.html")
        folder = palette._ok(session.invoke("create_folder", {"input": {"name": "Ops", "sortOrder": 0}}), "create_folder")
        tag = palette._ok(session.invoke("create_tag", {"input": {"name": "logs", "color": "sky"}}), "create_tag")
        for snippet in (
            {"title": "Tail app logs", "command": "tail -f /var/log/app.log", "folderId": folder["id"], "tagIds": [tag["id"]]},
            {"title": "Restart web", "command": "systemctl restart web", "folderId": folder["id"]},
            {"title": "Tail system logs", "command": "journalctl -f", "tagIds": [tag["id"]]},
            {"title": "Odd notes", "command": "echo notes", "notes": HOSTILE_NOTES},
            {"title": "Disk usage", "command": "du -sh .", "notes": ""},
        ):
            palette._seed(session, snippet)
        _open_library(session, onboardingComplete=True, language="en", aiLanguage="en", theme="dark")
        expect_equal(sorted(_rows(session)),
                     ["Disk usage", "Odd notes", "Restart web", "Tail app logs", "Tail system logs"], "the seeded rows")
        _screenshot(session, "library-en-dark")

        # Typing a placeholder adds its card; Save stores the variable.
        _click(session, '[data-testid="new-snippet"]')
        _type_into(world, session, '[data-testid="editor-title"]', "Connect to host")
        _type_into(world, session, '[data-testid="editor-command"]', "ssh ${HOST}")
        wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"variable-card-HOST\"]');"), 10,
                 "the card of HOST")
        _screenshot(session, "library-en-dark-editor")
        _click(session, '[data-testid="editor-save"]')
        wait_for(lambda: "Connect to host" in _rows(session), 10, "the new row")
        stored = _sql(world, "SELECT command, variables FROM snippets WHERE title = 'Connect to host';")
        expect_equal(stored[0]["command"], "ssh ${HOST}", "the stored command")
        expect_equal([v["name"] for v in json.loads(stored[0]["variables"])], ["HOST"], "the stored variables")

        # The palette, summoned next, lists it.
        palette._ok(session.invoke("register_shortcut", {"shortcut": palette.PALETTE_SHORTCUT}), "register_shortcut")
        target = palette.Target(world, world.app)
        palette._summon_palette(world, session, target)
        palette._type(world, "connect to")
        wait_for(lambda: palette._rows(session) == ["Connect to host"], 10, "the palette to list the new snippet")
        palette._key(world, "Escape")

        # A search inside a folder shows only that folder's matches.
        switch_to_main(session)
        _click_text(session, ".sidebar-entry", "Ops")
        wait_for(lambda: sorted(_rows(session)) == ["Restart web", "Tail app logs"], 10, "the folder's rows")
        _type_into(world, session, '[data-testid="library-search"]', "tail")
        wait_for(lambda: _rows(session) == ["Tail app logs"], 10, "the search inside the folder")

        # Deleting the folder with its commands.
        session.run("const e = [...document.querySelectorAll('.sidebar-entry')].find((x) => x.textContent === 'Ops');"
                    "e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 60, clientY: 200})); return true;")
        _click_text(session, '[role="menuitem"]', "Delete")
        wait_for(lambda: "Contains 2 commands" in (_text(session, '[role="alertdialog"]') or ""), 10, "the folder dialog")
        _screenshot(session, "library-en-dark-folder-delete")
        _click(session, '[data-testid="folder-delete-all"]')
        wait_for(lambda: _sql(world, "SELECT count(*) AS n FROM folders;")[0]["n"] == 0, 10, "the folder gone")
        expect_equal(sorted(r["title"] for r in _sql(world, "SELECT title FROM snippets;")),
                     ["Connect to host", "Disk usage", "Odd notes", "Tail system logs"], "the snippets left")
        wait_for(lambda: _text(session, ".sidebar-entry--active") == "All", 10, "the view back on All")

        # Hostile notes preview inert: no flag, no command.
        _click(session, '[aria-label="Clear search"]')
        wait_for(lambda: "Odd notes" in _rows(session), 10, "the whole library again")
        session.run("[...document.querySelectorAll('.snippet-row')].find((r) => r.textContent.includes('Odd notes')).click();"
                    "return true;")
        wait_for(lambda: _text(session, '[data-testid="editor-title"]') is not None, 10, "the editor")
        _record_commands(session)
        _click(session, '[data-testid="editor-notes-toggle"]')
        wait_for(lambda: session.run("return !!document.querySelector('.md-mermaid:not(.md-mermaid--busy)');"), 15,
                 "the diagram block to settle")
        # Everything but the one http link (the tracker image shown as a link) gets a click.
        session.run("for (const e of document.querySelectorAll('[data-testid=\"markdown-view\"] a:not([href^=\"http\"]), "
                    "[data-testid=\"markdown-view\"] span, [data-testid=\"markdown-view\"] svg *')) "
                    "e.dispatchEvent(new MouseEvent('click', {bubbles: true})); return true;")
        time.sleep(1.0)
        expect_equal(session.run("return window.__pwned ?? null;"), None, "the page flag")
        expect_equal(session.run("return document.querySelectorAll('[data-testid=\"markdown-view\"] script, "
                                 "[data-testid=\"markdown-view\"] [onerror], [data-testid=\"markdown-view\"] iframe').length;"),
                     0, "live elements in the preview")
        expect_equal(session.run("return document.querySelector('[data-testid=\"markdown-view\"] a[href^=\"http\"]')"
                                 ".getAttribute('href');"), "https://tracker.invalid/p.gif", "the outside image as a link")
        # The updater's own timer and the kept-mounted terminal workspace's polls (git, channel and a
        # pane's agent check) may send meanwhile; nothing else may be sent.
        expect_equal(session.run("return window.__posted.filter((c) => c !== 'check_update_with_channel'"
                                 " && !['get_git_status', 'get_git_log', 'detect_session_agent'].includes(c)"
                                 " && !c.startsWith('get_channel_'));"), [],
                     "commands sent while previewing")
        expect_equal(session.run("return !!document.querySelector('[data-testid=\"md-mermaid\"] svg');"), True,
                     "the diagram drawn (strict) under the page's policy")
        _screenshot(session, "library-en-dark-notes")
        _click(session, '.snippet-editor__header button[aria-label="Close"]')

        # Explain without a key: the disclosure names Anthropic, then the core's NO_API_KEY in words.
        session.run("[...document.querySelectorAll('.snippet-row')].find((r) => r.textContent.includes('Disk usage')).click();"
                    "return true;")
        _click(session, '[data-testid="editor-explain"]')
        wait_for(lambda: "Anthropic" in (_text(session, '[data-testid="ai-disclosure-provider"]') or ""), 10,
                 "the disclosure naming Anthropic")
        _click(session, '[data-testid="ai-disclosure-confirm"]')
        error = wait_for(lambda: _text(session, '[data-testid="ai-result-error"]'), 15, "the explain error")
        if "No API key configured. Add one in Settings → AI to use AI features." not in error:
            raise AssertionError(f"unexpected error: {error!r}")
        expect_equal(server.requests, [], "requests sent without a key")
        _click_text(session, ".ai-dialog__buttons button", "Close")

        # With a key in the keyring the loopback model answers; Save to Notes stores the notes.
        palette._ok(session.invoke("byok_set_key", {"provider": "anthropic", "key": KEY}), "byok_set_key")
        server.enqueue(MESSAGES, 200, anthropic_reply(json.dumps({
            "explanation": "Shows the size of this folder",
            "breakdown": [{"part": "du", "meaning": "disk usage"}, {"part": "-sh", "meaning": "summary, human sizes"}]})))
        _click(session, '[data-testid="editor-explain"]')
        wait_for(lambda: _text(session, '[data-testid="ai-disclosure-provider"]'), 10, "the disclosure again")
        _click(session, '[data-testid="ai-disclosure-confirm"]')
        wait_for(lambda: _text(session, '[data-testid="ai-explanation"]') == "Shows the size of this folder", 15,
                 "the explanation")
        _screenshot(session, "library-en-dark-explain")
        (request,) = server.requests_to(MESSAGES)
        expect_equal(dict(request["headers"]).get("x-api-key"), KEY, "the key sent")
        if not json.loads(request["body"])["messages"][0]["content"].startswith("Explain this command: du -sh .\n"):
            raise AssertionError(f"unexpected prompt: {request['body']!r}")
        _click_text(session, ".ai-dialog__buttons button", "Save to Notes")
        wait_for(lambda: _sql(world, "SELECT notes FROM snippets WHERE title = 'Disk usage';")[0]["notes"]
                 == "Shows the size of this folder\n\n• du - disk usage\n• -sh - summary, human sizes", 10,
                 "the notes stored")

        # A locked database: Save shows the core's text and the editor keeps its input.
        _type_into(world, session, '[data-testid="editor-title"]', "Disk usage here")
        lock = sqlite3.connect(world.database(), timeout=10, isolation_level=None)
        lock.execute("BEGIN EXCLUSIVE")
        try:
            _click(session, '[data-testid="editor-save"]')
            toast = wait_for(lambda: _text(session, "[data-toast-type='error'] .toast__message"),
                             30, "the error toast")
            if "lock" not in toast.lower() and "busy" not in toast.lower():
                raise AssertionError(f"unexpected toast: {toast!r}")
            expect_equal(session.run("return document.querySelector('[data-testid=\"editor-title\"]').value;"),
                         "Disk usage here", "the title kept in the editor")
        finally:
            lock.execute("ROLLBACK")
            lock.close()
        _click(session, '[data-testid="editor-save"]')
        wait_for(lambda: _sql(world, "SELECT count(*) AS n FROM snippets WHERE title = 'Disk usage here';")[0]["n"] == 1,
                 15, "the save after the lock is gone")

        # The page in the other theme and languages.
        for language, theme in (("en", "light"), ("zh-TW", "dark"), ("zh-TW", "light"), ("de", "light")):
            _open_library(session, language=language, theme=theme)
            session.run("document.querySelector('.snippet-row').click(); return true;")
            wait_for(lambda: _text(session, '[data-testid="editor-title"]') is not None, 10, "the editor")
            _screenshot(session, f"library-{language}-{theme}")
    except Exception:
        _screenshot(session, "library-e2e-failure")  # what the page showed when it failed
        raise
