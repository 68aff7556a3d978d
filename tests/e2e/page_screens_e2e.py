"""One screenshot run over the main window's pages and panels and the file-viewer window, dark and
light, in English and Traditional Chinese (the default of a new install), on one start of the
program. It asserts only that each screen opened and shows no page error; the PNGs in
build/screens/pages-*.png are for looking at.

Run with `python3 tests/e2e/run_e2e.py --app build/tessary --screens` (not part of the tests).
"""
import os
import time
import urllib.parse

import palette_e2e as palette
from run_e2e import wait_for
from library_e2e import switch_to_main
from agent_panels_e2e import _claude_log
from terminal_e2e import SCREENS, _choose_new, _panes

__all__ = ["screens_of_every_page_in_both_themes_and_two_languages"]

DAY = 86400
VARIANTS = (("en", "dark"), ("zh-TW", "light"), ("en", "light"), ("zh-TW", "dark"))


def _shot(session, name):
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, f"pages-{name}.png"), "wb") as handle:
        handle.write(session.screenshot())


def _exists(session, selector):
    return bool(session.run("return !!document.querySelector(arguments[0]);", selector))


def _click(session, selector):
    script = "const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false; e.click(); return true;"
    wait_for(lambda: session.run(script, selector), 20, f"{selector} to click")


def _main_route(session, route, panel=None):
    """Reloads the main window at `route`, with the side panel `panel` (a key) open or none."""
    session.run("if (arguments[0]) localStorage.setItem('tessary_active_sidebar_panel', arguments[0]);"
                " else localStorage.removeItem('tessary_active_sidebar_panel');"
                " location.assign(arguments[1]); return true;", panel, route)
    time.sleep(0.5)


def _screen(session, name, ready):
    wait_for(lambda: _exists(session, ready), 30, f"{name}: {ready}")
    time.sleep(0.8)  # fonts and lazily loaded parts settle before the picture
    _shot(session, name)
    if _exists(session, "[data-testid='error-fallback']"):
        raise AssertionError(f"{name}: the page shows an error")


def screens_of_every_page_in_both_themes_and_two_languages(world):
    home = world.env["HOME"]
    shop = os.path.join(home, "work", "shop")
    os.makedirs(shop)
    _claude_log(home, shop, "shop-1", 2 * DAY, "claude-sonnet-4-5-20250929", 50_000, "Add the cart page")
    _claude_log(home, shop, "shop-2", 9 * DAY, "claude-opus-4-1-20250805", 400_000, "Plan the checkout")
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    readme = os.path.join(shop, "README.md")
    with open(readme, "w") as handle:
        handle.write("# Shop\n\nThe cart, the checkout and the receipts.\n\n## Build\n\n```sh\nmake\n```\n")

    session = world.start_session()
    switch_to_main(session)
    palette._ok(session.invoke("update_settings", {"input": {
        "onboardingComplete": True, "terminalShell": "/bin/zsh"}}), "update_settings")
    group = palette._ok(session.invoke("create_flow_group", {"name": "Deploy"}), "create_flow_group")
    for name, command, cron in (("Backup photos", "rsync -a ~/Pictures /mnt/backup", "0 3 * * *"),
                                ("Morning report", "claude -p 'Summarise yesterday'", "0 9 * * 1-5")):
        palette._ok(session.invoke("create_schedule", {"input": {
            "name": name, "command": command, "cronExpression": cron, "flowGroupId": group["id"]}}), "create_schedule")

    # The first paint after start-up comes late: wait for it once before the pictures.
    _main_route(session, "/", None)
    wait_for(lambda: len(_panes(session) or []) >= 1, 30, "the terminal pane")
    time.sleep(3)

    for language, theme in VARIANTS:
        palette._ok(session.invoke("update_settings", {"input": {"language": language, "theme": theme}}),
                    "update_settings")
        suffix = f"{language}-{theme}"

        for key, ready in (("sessions", ".sessions-group__label"), ("spec", ".spec-panel"),
                           ("snippets", ".side-panels__panel .commands-panel, .side-panels__panel [role='search'], .side-panels__panel input"),
                           ("files", ".explorer__tabs")):
            _main_route(session, "/", key)
            wait_for(lambda: len(_panes(session) or []) >= 1, 30, "the terminal pane")
            _screen(session, f"{key}-{suffix}", ready)
        _main_route(session, "/", "sessions")
        wait_for(lambda: _exists(session, ".sessions-group__label"), 30, "the sessions")
        session.run("document.querySelectorAll('.sessions-tab')[1].click(); return true;")
        _screen(session, f"dashboard-{suffix}", ".dashboard__period")

        _main_route(session, "/", None)
        wait_for(lambda: len(_panes(session) or []) >= 1, 30, "the terminal pane")
        _choose_new(session, "Launch Agent" if language == "en" else "啟動代理")
        _screen(session, f"launcher-{suffix}", "[data-testid='agent-launcher']")

        _main_route(session, "/schedules")
        _screen(session, f"schedules-{suffix}", "[data-testid='schedule-list']")
        _click(session, "[data-testid='list-new']")
        _screen(session, f"schedule-form-{suffix}", ".sched-form")
        _main_route(session, "/schedules")
        _click(session, "[data-testid='mode-flow']")
        _screen(session, f"flow-{suffix}", ".react-flow")
        _click(session, "[data-testid='chat-provider']")
        _screen(session, f"flow-chat-{suffix}", "[data-testid='schedule-chat']")

        for category in ("general", "terminal", "ai"):
            _main_route(session, f"/settings?category={category}")
            _screen(session, f"settings-{category}-{suffix}", "[data-testid='view-settings']")

        # The file-viewer window follows the settings of the main window.
        if language == VARIANTS[0][0] and theme == VARIANTS[0][1]:
            palette._ok(session.invoke("host:window.create", {
                "label": "file-viewer-screens", "url": "/file-viewer?file=" + urllib.parse.quote(readme, safe=""),
                "title": "README.md", "width": 800, "height": 600}), "host:window.create")
        session.switch_to_page("/file-viewer?file=")
        time.sleep(1)
        _screen(session, f"file-viewer-{suffix}", ".file-viewer__title")
        switch_to_main(session)
