"""End-to-end checks of the settings page in the real program, on one start.

The page is reached by the tray panel's "tray-navigate" event. Its rows write the real database;
the language reaches the palette window through "settings-changed"; a recorded hotkey (typed by
xdotool) opens the palette; the schedule server is installed into the test HOME's ~/.claude.json;
API keys go to the gnome-keyring of the harness; notifications follow Debian's notification-daemon
on the bus. Failures: a database held under an exclusive lock, a stopped keyring. Screens of every
category are written to build/screens/ (English dark, Traditional Chinese light, German dark).
Uses the harness of run_e2e.py, which collects these tests.
"""
import json
import os
import signal
import sqlite3
import subprocess
import time

import xlib
from diff_e2e import _repository
from run_e2e import MAIN_TITLE, expect_equal, wait_for

__all__ = ["test_settings_page_rows_keys_integrations_and_failures", "test_settings_damaged_row_and_its_reset"]

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")
PALETTE_TITLE = "^Command Palette$"
CATEGORIES = ["general", "appearance", "hotkeys", "terminal", "ai", "integrations", "packs", "security", "data",
              "updates"]


def _xdotool(world, *args):
    return subprocess.run(["xdotool", *args], env=world.env, capture_output=True, text=True, timeout=20).stdout.strip()


def _sql(world, query):
    result = subprocess.run(["sqlite3", world.database(), query], capture_output=True, text=True)
    expect_equal(result.returncode, 0, "sqlite3 " + result.stderr)
    return result.stdout.strip()


def _screenshot(session, name):
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, name + ".png"), "wb") as out:
        out.write(session.screenshot())


def _q(session, script, *args):
    return session.run(script, *args)


def _category(session, name):
    _q(session, "document.querySelector(`.settings-nav__item[data-category='${arguments[0]}']`).click(); return true;",
       name)
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"view-settings\"]')?.dataset.category;")
             == name, 10, f"the {name} category")


def _choose(session, setting, value):
    """Opens a row's select and clicks the option, as the user does."""
    _q(session, "document.querySelector(`[data-testid='setting-${arguments[0]}']`).click(); return true;", setting)
    _q(session, "document.querySelector(`li[role=option][data-value='${arguments[0]}']`).click(); return true;", value)


def _shown_value(session, setting):
    return _q(session, "return document.querySelector(`[data-testid='setting-${arguments[0]}']`)?.dataset.value;",
              setting)


def _switch_on(session, setting):
    return _q(session, "return document.querySelector(`[data-testid='setting-${arguments[0]}']`)"
                       "?.getAttribute('aria-checked');", setting)


def _click(session, selector):
    _q(session, "document.querySelector(arguments[0]).click(); return true;", selector)


def _toasts(session):
    return _q(session, "return [...document.querySelectorAll('[role=status],[role=alert]')].map((e) => e.textContent);")


def _secret(world, account):
    result = subprocess.run(["secret-tool", "lookup", "service", "Tessary", "account", account], env=world.env,
                            capture_output=True, text=True, timeout=20)
    return result.stdout


def _palette_size(world):
    ids = _xdotool(world, "search", "--name", PALETTE_TITLE).split()
    if not ids:
        return None
    info = subprocess.run(["xwininfo", "-id", ids[0]], env=world.env, capture_output=True, text=True).stdout
    values = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    return int(values.get("Width", 0)), int(values.get("Height", 0))


def _screen_origin(world, window):
    """Where the window's own area (inside any frame) starts on the screen."""
    info = subprocess.run(["xwininfo", "-id", str(window)], env=world.env, capture_output=True, text=True).stdout
    values = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def _screens(session, prefix):
    for name in CATEGORIES:
        _category(session, name)
        time.sleep(0.4)  # let panels that read their status settle
        _screenshot(session, f"settings-{prefix}-{name}")


THEME_OF_PAGE = "return document.documentElement.classList.contains('dark') ? 'dark' : 'light';"


def _open_diff_and_file_viewer(world, session):
    """Opens a diff window and a file viewer, each drawn in the dark theme; answers their page
    handles and kinds."""
    from new_windows_e2e import DIFF_DRAWN, VIEWER_SHOWN, _encoded, _page
    repo = _repository(world)
    notes = os.path.join(world.root, "theme.md")
    with open(notes, "w") as handle:
        handle.write("# Theme notes\n\nSome text.\n")
    expect_equal(session.invoke("open_diff_window", {"repoRoot": repo, "filePath": "b.txt"}).get("ok"), True,
                 "the diff window")
    address = "/file-viewer?file=" + _encoded(notes)
    expect_equal(session.invoke("host:window.create", {"label": "file-viewer-theme", "url": address,
                                                       "title": "theme.md", "width": 800, "height": 600}).get("ok"),
                 True, "the file viewer")
    opened = []
    for prefix, drawn, content, kind in (("/diff?repo=", DIFF_DRAWN, "b.txt", "diff"),
                                         (address, VIEWER_SHOWN, "Theme notes", "file viewer")):
        handle = wait_for(lambda: _page(session, prefix), 15, f"the {kind} page")
        wait_for(lambda: _q(session, drawn) == content, 20, f"{content} drawn")
        expect_equal(_q(session, THEME_OF_PAGE), "dark", f"the {kind} window's theme before the change")
        opened.append((handle, kind))
    return opened


def test_settings_page_rows_keys_integrations_and_failures(world):
    session = world.start_session()
    main = session.switch_to_page("/index.html")
    reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
    expect_equal(reply.get("ok"), True, "update_settings")
    session.navigate("location.assign('/');")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"), 30,
             "the main window's routes")

    # Reached from the tray panel.
    session.switch_to_page("/tray-panel.html")
    expect_equal(session.invoke("host:emit", {"event": "tray-navigate", "payload": {"route": "/settings"}}).get("ok"),
                 True, "tray-navigate")
    session.command("POST", "/window", {"handle": main})
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"view-settings\"]')?.dataset.category;")
             == "general", 20, "the settings page")

    # Deutsch switches this window and, through settings-changed, the palette.
    _choose(session, "language", "de")
    wait_for(lambda: _q(session, "return document.documentElement.lang;") == "de", 10, "German in the main window")
    wait_for(lambda: _sql(world, "SELECT language FROM settings WHERE id = 1;") == "de", 10, "language stored")
    _screens(session, "de-dark")
    session.switch_to_page("/palette")
    wait_for(lambda: _q(session, "return document.documentElement.lang;") == "de", 15, "German in the palette")
    session.command("POST", "/window", {"handle": main})
    _category(session, "general")
    _choose(session, "language", "en")
    wait_for(lambda: _q(session, "return document.documentElement.lang;") == "en", 10, "English again")

    # "Large" makes the palette 800×660 at once.
    _category(session, "appearance")
    _choose(session, "paletteWindowScale", "large")
    wait_for(lambda: _sql(world, "SELECT palette_window_scale FROM settings WHERE id = 1;") == "large", 10,
             "the scale stored")
    expect_equal(session.invoke("show_palette_window").get("ok"), True, "show_palette_window")
    wait_for(lambda: _palette_size(world) == (800, 660), 15, "the palette at 800×660")
    session.invoke("hide_palette_window")

    # A recorded Ctrl+Alt+K is stored and then opens the palette.
    _category(session, "hotkeys")
    main_window = int(_xdotool(world, "search", "--onlyvisible", "--name", MAIN_TITLE).split()[0])
    _xdotool(world, "windowactivate", "--sync", str(main_window))
    _q(session, "const b = document.querySelector('[data-testid=\"setting-hotkeyOpenPalette\"]'); b.focus(); b.click();"
                "return true;")
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"setting-hotkeyOpenPalette\"]')"
                                 ".getAttribute('aria-pressed');") == "true", 10, "the recorder recording")
    _xdotool(world, "key", "--clearmodifiers", "ctrl+alt+k")
    wait_for(lambda: _sql(world, "SELECT hotkey_open_palette FROM settings WHERE id = 1;") == "CommandOrControl+Alt+K",
             10, "the recorded hotkey stored")
    wait_for(lambda: xlib.key_grabbed(world.env["DISPLAY"], xlib.XK_k, xlib.CONTROL_ALT), 15,
             "the recorded hotkey registered")
    xterm = world.spawn(["xterm", "-title", "Other program", "-e", "sleep 600"])
    other = int(wait_for(lambda: _xdotool(world, "search", "--onlyvisible", "--pid", str(xterm.pid)), 15,
                         "the other program's window").split()[0])
    _xdotool(world, "windowactivate", "--sync", str(other))
    _xdotool(world, "key", "--clearmodifiers", "ctrl+alt+k")
    wait_for(lambda: _xdotool(world, "search", "--onlyvisible", "--name", PALETTE_TITLE), 15, "the palette on screen")
    session.invoke("hide_palette_window")
    _xdotool(world, "windowactivate", "--sync", str(main_window))

    # Install to Claude Code writes ~/.claude.json; the button flips once the status is read again.
    _category(session, "integrations")
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"mcp-install\"]')?.dataset.state;")
             == "not-installed", 15, "the install button")
    _click(session, "[data-testid='mcp-install']")
    claude_json = os.path.join(world.env["HOME"], ".claude.json")
    wait_for(lambda: os.path.exists(claude_json) and "Tessary" in json.load(open(claude_json)).get("mcpServers", {}),
             15, "the server in ~/.claude.json")
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"mcp-install\"]')?.dataset.state;")
             == "installed", 15, "the uninstall button")

    # The key goes to the keyring, never to the database.
    _category(session, "ai")
    secret = "sk-ant-e2e-0123456789-keyring-only"
    element = session.command("POST", "/element", {"using": "css selector", "value": "[data-testid='api-key-input']"})
    session.command("POST", f"/element/{next(iter(element.values()))}/value", {"text": secret})
    _click(session, "[data-testid='api-key-save']")
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"api-key-message\"]')?.textContent;")
             == "API key saved", 20, "the saved message")
    expect_equal(_secret(world, "anthropic-api-key"), secret, "the key in the keyring")
    data_dir = os.path.dirname(world.database())
    for name in os.listdir(data_dir):
        path = os.path.join(data_dir, name)
        if os.path.isfile(path):
            with open(path, "rb") as handle:
                if secret.encode() in handle.read():
                    raise AssertionError(f"the key is in {name}")
    wait_for(lambda: _q(session, "return document.querySelector('[data-provider=\"anthropic\"]')?.dataset.configured;")
             == "true", 10, "Configured")
    _click(session, "[data-testid='api-key-delete']")
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"api-key-message\"]')?.textContent;")
             == "API key removed", 20, "the removed message")
    expect_equal(_secret(world, "anthropic-api-key"), "", "the key after Delete")

    # No notification server on the bus: System Notification stays off.
    _category(session, "terminal")
    _click(session, "[data-testid='setting-agentSystemNotification']")
    time.sleep(1.0)
    expect_equal(_switch_on(session, "agentSystemNotification"), "false", "the switch without a server")
    expect_equal(_sql(world, "SELECT agent_system_notification FROM settings WHERE id = 1;"), "0", "stored value")
    # With Debian's notification-daemon: it stays on, and Security shows four green chips.
    world.spawn(["/usr/lib/notification-daemon/notification-daemon"])
    wait_for(lambda: "boolean true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
        env=world.env, capture_output=True, text=True).stdout, 15, "the notification server")
    _click(session, "[data-testid='setting-agentSystemNotification']")
    wait_for(lambda: _sql(world, "SELECT agent_system_notification FROM settings WHERE id = 1;") == "1", 10,
             "System Notification stored")
    expect_equal(_switch_on(session, "agentSystemNotification"), "true", "the switch with a server")
    _category(session, "security")
    wait_for(lambda: _q(session, "return [...document.querySelectorAll('[data-permission]')]"
                                 ".map((c) => c.dataset.granted).join();") == "true,true,true,true", 15,
             "four green chips")

    _screens(session, "en-dark")
    # A diff and a file viewer left open follow the theme chosen here.
    others = _open_diff_and_file_viewer(world, session)
    session.command("POST", "/window", {"handle": main})
    _category(session, "appearance")
    _choose(session, "theme", "light")
    for handle, kind in others:
        session.command("POST", "/window", {"handle": handle})
        wait_for(lambda: _q(session, THEME_OF_PAGE) == "light", 10, f"the open {kind} window in the light theme")
    session.command("POST", "/window", {"handle": main})
    _category(session, "general")
    _choose(session, "language", "zh-TW")
    wait_for(lambda: _q(session, "return document.documentElement.lang;") == "zh-TW", 10, "Traditional Chinese")
    _screens(session, "zh-TW-light")
    _category(session, "general")
    _choose(session, "language", "en")
    wait_for(lambda: _q(session, "return document.documentElement.lang;") == "en", 10, "English again")

    # A write that fails after the busy time-out: the core's text in a toast, the stored value shown.
    _category(session, "appearance")
    lock = sqlite3.connect(world.database(), isolation_level=None, timeout=1)
    try:
        lock.execute("BEGIN EXCLUSIVE")
        _choose(session, "theme", "dark")
        wait_for(lambda: any("locked" in text for text in _toasts(session)), 20, "the database error in a toast")
        expect_equal(_shown_value(session, "theme"), "light", "the select after the failed write")
    finally:
        lock.execute("ROLLBACK")
        lock.close()

    # A stopped keyring (frozen, so that the bus cannot start another in its place): Save says so
    # after the bus gives up, and the typed key stays in the field.
    keyring = world.processes[0]
    os.killpg(keyring.pid, signal.SIGSTOP)
    world.closers.append(lambda: os.killpg(keyring.pid, signal.SIGCONT))
    _category(session, "ai")
    element = session.command("POST", "/element", {"using": "css selector", "value": "[data-testid='api-key-input']"})
    session.command("POST", f"/element/{next(iter(element.values()))}/value", {"text": "sk-typed-while-stopped"})
    _click(session, "[data-testid='api-key-save']")
    wait_for(lambda: (_q(session, "return document.querySelector('[data-testid=\"api-key-message\"]')?.textContent;")
                      or "").startswith("Failed to save API key"), 60, "the failed save")
    expect_equal(_q(session, "return document.querySelector('[data-testid=\"api-key-input\"]').value;"),
                 "sk-typed-while-stopped", "the typed key")
    _screenshot(session, "settings-en-light-key-failure")


def test_settings_damaged_row_and_its_reset(world):
    """A stored integer that does not fit: the windows start on the defaults, the settings page shows
    the core's text, a change is refused without touching the row, and a real click on Reset
    settings repairs it."""
    session = world.start_session()
    main = session.switch_to_page("/index.html")
    reply = session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}})
    expect_equal(reply.get("ok"), True, "update_settings")
    _sql(world, "UPDATE settings SET window_opacity = 4294967296, theme = 'light' WHERE id = 1;")
    damage = "Integer 4294967296 out of range at index 5"
    expect_equal(session.invoke("get_settings").get("error"), damage, "get_settings on the damaged row")

    # Start-up on the damaged row: the routes in English on the defaults (dark), no onboarding.
    session.navigate("location.assign('/');")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"), 30,
             "the main window's routes")
    expect_equal(_q(session, "return document.documentElement.lang;"), "en", "the language on the defaults")
    # The palette opens at its default size.
    expect_equal(session.invoke("show_palette_window").get("ok"), True, "show_palette_window")
    wait_for(lambda: _palette_size(world) == (600, 500), 15, "the palette at 600×500")
    session.invoke("hide_palette_window")

    session.switch_to_page("/tray-panel.html")
    expect_equal(session.invoke("host:emit", {"event": "tray-navigate", "payload": {"route": "/settings"}}).get("ok"),
                 True, "tray-navigate")
    session.command("POST", "/window", {"handle": main})
    wait_for(lambda: _q(session, "return document.querySelector('[data-testid=\"settings-damaged-error\"]')"
                                 "?.textContent;") == damage, 20, "the damaged settings on the page")
    _category(session, "appearance")
    _screenshot(session, "settings-en-dark-damaged")

    # A change is refused with the same text; the row keeps what it holds.
    _choose(session, "theme", "light")
    wait_for(lambda: any(damage in text for text in _toasts(session)), 15, "the error of the refused change")
    expect_equal(_sql(world, "SELECT window_opacity || '|' || theme FROM settings WHERE id = 1;"),
                 "4294967296|light", "the row after the refused change")

    # Reset settings, pressed with the pointer once the error toast over it has gone.
    wait_for(lambda: _q(session, "return !document.querySelector('[data-testid=\"toast\"]');"), 30,
             "the toast to go")
    main_window = _xdotool(world, "search", "--onlyvisible", "--name", MAIN_TITLE).split()[0]
    _xdotool(world, "windowactivate", "--sync", main_window)
    x, y = _q(session, "const r = document.querySelector('[data-testid=\"settings-reset\"]').getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
    left, top = _screen_origin(world, main_window)
    _xdotool(world, "mousemove", str(left + x), str(top + y), "click", "1")
    wait_for(lambda: _q(session, "return !document.querySelector('[data-testid=\"settings-damaged\"]');"), 15,
             "the error gone after the reset")
    expect_equal(_sql(world, "SELECT window_opacity || '|' || theme || '|' || hotkey_open_library FROM settings;"),
                 "100|dark|CommandOrControl+Shift+O", "the row after the reset")
    expect_equal(session.invoke("get_settings").get("ok"), True, "get_settings after the reset")
    _screenshot(session, "settings-after-reset")
