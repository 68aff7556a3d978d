"""End-to-end checks of the workspace's tool panels in one start of the real program: the Commands
panel (a snippet with a variable run in real zsh, a dangerous one cancelled, history suggestions, the
model-chat error), the file explorer (navigation, filter, bookmark, a dragged path with a blank), the
file panel on real files of a git repository in the test HOME (save without a banner, an outside
change with unsaved edits, a deleted file, the Git tab, its diff window and "git restore" asking),
the file-viewer window, and the failures a user meets (a FIFO, a save into a removed folder).
Screens go to build/screens/.
"""
import os
import subprocess
import time

from diff_e2e import _git, _write
from library_e2e import switch_to_main
from run_e2e import expect_equal, wait_for
import palette_e2e as palette
from terminal_e2e import _focus_terminal, _panes, _screen, _screenshot, _toasts, _wait_text

SET_VALUE = ("const e = arguments[0]; const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value');"
             "d.set.call(e, arguments[1]); e.dispatchEvent(new Event('input', {bubbles: true})); return true;")


def _el(session, script, *args):
    """The element a script finds (as a WebDriver reference), waiting for it."""
    return wait_for(lambda: session.run(script, *args), 15, script)


def _click_text(session, selector, text, scope="document"):
    script = (f"const e = [...{scope}.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1]);"
              "if (!e) return false; e.click(); return true;")
    wait_for(lambda: session.run(script, selector, text), 15, f"{selector} {text!r}")


def _click_label(session, label):
    script = ("const e = [...document.querySelectorAll('button')].find((x) => x.getAttribute('aria-label') === arguments[0]"
              " && x.offsetParent !== null); if (!e) return false; e.click(); return true;")
    wait_for(lambda: session.run(script, label), 15, f"the button {label!r}")


def _row(path):
    return f"document.querySelector('[data-path=\"{path}\"]')"


def _explorer_names(session):
    return session.run("return [...document.querySelectorAll('.explorer-row .explorer-row__name')].map((e) => e.textContent);")


def _tabs(session):
    return session.run("return [...document.querySelectorAll('.file-tab')].map((e) => [e.querySelector('.file-tab__name').textContent,"
                       " !!e.querySelector('.file-tab__dot')]);")


def _editor_text(session):
    return session.run("const e = document.querySelector('.file-view .cm-content'); return e ? e.innerText : null;")


def _activate(world, title):
    """The window with this exact title in front, holding the keyboard."""
    def find():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=world.env,
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None
    window = wait_for(find, 15, f"the window {title!r} on screen")
    palette.xdotool(world.env, "windowactivate", "--sync", window)


def _type_in_editor(world, session, text, window="Tessary"):
    _activate(world, window)
    # The editor's modules load when it is first shown: it may come a moment after its mode.
    wait_for(lambda: _editor_text(session) is not None, 15, "the editor shown")
    session.run("document.querySelector('.file-view .cm-content').focus(); return true;")
    wait_for(lambda: session.run("return document.activeElement && document.activeElement.classList.contains('cm-content');"),
             10, "the editor focused")
    palette._key(world, "ctrl+End")
    palette._type(world, text)


def _setup(world):
    home = world.env["HOME"]
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    with open(os.path.join(home, ".zsh_history"), "w") as handle:
        for n in range(5):
            handle.write(f": 17000000{n}:0;docker compose logs -f web | grep error\n")
        handle.write(": 1700000100:0;ls\n")
    os.makedirs(os.path.join(home, "scratch"))
    _write(os.path.join(home, "scratch", "keep.txt"), "keep\n")
    repo = os.path.join(home, "work", "my repo")
    os.makedirs(repo)
    _git(world, repo, "init", "-q", "-b", "main")
    _write(os.path.join(repo, "notes.md"), "# Notes\n\nfirst line\n")
    _write(os.path.join(repo, "app.ts"), "export const a = 1;\n")
    _write(os.path.join(repo, "my notes.txt"), "blank in the name\n")
    _write(os.path.join(repo, "docs", "guide.md"), "# Guide\n")
    _git(world, repo, "add", "-A")
    _git(world, repo, "commit", "-q", "-m", "base")
    os.mkfifo(os.path.join(repo, "x.txt"))
    return home, repo


def test_workspace_tools_on_real_files_and_shells(world):
    home, repo = _setup(world)
    notes = os.path.join(repo, "notes.md")
    session = world.start_session()
    switch_to_main(session)
    palette._ok(session.invoke("update_settings", {"input": {
        "onboardingComplete": True, "language": "en", "theme": "dark", "terminalShell": "/bin/zsh",
        "aiEnabled": True, "aiShowDataDisclosure": False}}), "update_settings")
    palette._ok(session.invoke("create_snippet", {"input": {
        "title": "Greet", "command": "echo hello-${name}", "tagIds": [],
        "variables": [{"name": "name", "defaultValue": "", "options": []}]}}), "create_snippet")
    palette._ok(session.invoke("create_snippet", {"input": {"title": "Clean scratch", "command": "rm -rf ~/scratch", "tagIds": []}}),
                "create_snippet")
    session.navigate("localStorage.removeItem('tessary_active_sidebar_panel'); location.assign('/');")
    time.sleep(0.5)
    wait_for(lambda: len(_panes(session) or []) == 1, 30, "the first terminal pane")
    shell = _panes(session)[0]
    wait_for(lambda: _screen(session, shell).strip(), 20, "the zsh prompt")

    # Commands: a snippet with a variable filled runs in the terminal.
    _click_label(session, "Commands")
    _click_text(session, ".commands-row__title span", "Greet")
    field = _el(session, "return document.querySelector('[data-testid=\"commands-form\"] input');")
    session.run(SET_VALUE, field, "tessary")
    _click_text(session, "[data-testid=\"commands-form\"] button", "Run")
    _wait_text(session, shell, "\nhello-tessary", what="the filled snippet's output")

    # A dangerous snippet asks; Cancel writes nothing and the folder stays.
    _click_text(session, ".commands-row__title span", "Clean scratch")
    _el(session, "return document.querySelector('[data-testid=\"risk-dialog\"]');")
    _screenshot(session, "commands-risk-en-dark")
    _click_text(session, "[data-testid=\"risk-dialog\"] button", "Cancel")
    time.sleep(1)
    if "rm -rf" in _screen(session, shell):
        raise AssertionError("the cancelled command reached the terminal")
    expect_equal(os.path.isdir(os.path.join(home, "scratch")), True, "~/scratch after Cancel")

    # History suggestions list the line used five times.
    _click_text(session, ".commands-history > button", "Analyze History")
    wait_for(lambda: session.run("const l = document.querySelector('[data-testid=\"commands-suggestions\"]');"
                                 "return l && l.textContent.includes('docker compose logs -f web | grep error')"
                                 " && l.textContent.includes('5x | pipe');"), 15, "the suggestion")
    _screenshot(session, "commands-en-dark")

    # With no API key, Explain shows the model-chat error with Retry.
    session.run("const row = [...document.querySelectorAll('.commands-row')].find((r) => r.textContent.includes('Greet'));"
                "[...row.querySelectorAll('button')].find((b) => b.textContent === 'Explain').click(); return true;")
    wait_for(lambda: session.run("const a = document.querySelector('[data-testid=\"commands-row-ai\"] [role=\"alert\"]');"
                                 "return a && a.textContent.includes('No API key') && a.textContent.includes('Retry');"),
             20, "the model-chat error with Retry")

    # Files: to the terminal's folder, into the repository, filter, bookmark.
    _click_label(session, "Files")
    _click_label(session, "Locate terminal directory")
    wait_for(lambda: _row(os.path.join(home, "work")) and session.run(f"return !!{_row(os.path.join(home, 'work'))};"),
             15, "the home folder listed")
    session.run(f"{_row(os.path.join(home, 'work'))}.dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}})); return true;")
    wait_for(lambda: session.run(f"return !!{_row(repo)};"), 15, "the work folder listed")
    session.run(f"{_row(repo)}.dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}})); return true;")
    wait_for(lambda: "notes.md" in (_explorer_names(session) or []), 15, "the repository listed")
    expect_equal(session.run("return document.querySelector('.explorer__crumbs .is-current').textContent;"), "my repo",
                 "the last breadcrumb")
    _click_label(session, "Search files")
    session.run(SET_VALUE, _el(session, "return document.querySelector('.explorer__filter input');"), "NOTES")
    wait_for(lambda: sorted(_explorer_names(session)) == ["my notes.txt", "notes.md"], 10, "the filtered rows")
    _click_label(session, "Search files")
    _click_label(session, "Bookmark this directory")
    _click_text(session, ".explorer__tabs button", "Bookmarks")
    wait_for(lambda: session.run("return [...document.querySelectorAll('.explorer-row--bookmark .explorer-row__name')]"
                                 ".map((e) => e.textContent).join();") == "my repo", 10, "the bookmark")
    _click_text(session, ".explorer-row--bookmark .explorer-row__name", "my repo")
    wait_for(lambda: "notes.md" in (_explorer_names(session) or []), 15, "back in the files tab")

    # A dragged path with a blank reaches the terminal quoted.
    session.run("const row = arguments[0]; const data = new DataTransfer();"
                "row.dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: data}));"
                "const target = document.querySelector('[data-testid=\"split-container\"] .xterm');"
                "target.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: data})); return true;",
                _el(session, f"return {_row(os.path.join(repo, 'my notes.txt'))};"))
    _wait_text(session, shell, f"'{repo}/my notes.txt'", what="the quoted path in the terminal")
    _focus_terminal(world, session)
    palette._key(world, "ctrl+u")

    # Open, edit, save: the file changes and no banner shows for the save itself.
    session.run(f"{_row(notes)}.click(); return true;")
    wait_for(lambda: _tabs(session) == [["notes.md", False]], 15, "the notes tab")
    _click_text(session, ".file-view__modes button", "Edit")
    wait_for(lambda: _editor_text(session) is not None, 10, "the editor")
    _type_in_editor(world, session, "saved line")
    wait_for(lambda: _tabs(session) == [["notes.md", True]], 10, "the dirty dot")
    palette._key(world, "ctrl+s")
    wait_for(lambda: "saved line" in open(notes).read(), 10, "the save on disk")
    wait_for(lambda: _tabs(session) == [["notes.md", False]], 10, "the tab clean")
    time.sleep(1.5)
    expect_equal(session.run("return !!document.querySelector('[data-testid=\"external-change-banner\"]');"), False,
                 "a banner after our own save")

    # Unsaved edits and an outside rewrite: the banner; "Keep mine" keeps the edits.
    _type_in_editor(world, session, " unsaved")
    wait_for(lambda: _tabs(session) == [["notes.md", True]], 10, "the dirty dot again")
    _write(notes, "# Notes\n\nan agent rewrote this\n")
    _el(session, "return document.querySelector('[data-testid=\"external-change-banner\"]');")
    _screenshot(session, "files-banner-en-dark")
    _click_text(session, "[data-testid=\"external-change-banner\"] button", "Keep mine")
    wait_for(lambda: not session.run("return !!document.querySelector('[data-testid=\"external-change-banner\"]');"), 10,
             "the banner gone")
    expect_equal("saved line unsaved" in (_editor_text(session) or ""), True, "the edits kept")
    expect_equal(_tabs(session), [["notes.md", True]], "the tab still dirty")

    # Deleting a clean open file closes its tab.
    session.run(f"{_row(os.path.join(repo, 'app.ts'))}.click(); return true;")
    wait_for(lambda: len(_tabs(session)) == 2, 15, "the app.ts tab")
    os.remove(os.path.join(repo, "app.ts"))
    wait_for(lambda: [name for name, _ in _tabs(session)] == ["notes.md"], 15, "the deleted file's tab closed")

    # A FIFO is no file to open.
    session.run(f"{_row(os.path.join(repo, 'x.txt'))}.click(); return true;")
    wait_for(lambda: "Cannot open file: Cannot read file: not a regular file" in _toasts(session), 15, "the FIFO's error")

    # The Git tab lists the change; a click opens its diff window.
    _click_text(session, ".explorer__tabs button", "Git")
    wait_for(lambda: session.run("return [...document.querySelectorAll('[data-testid=\"git-change\"] .git-change__name')]"
                                 ".map((e) => e.textContent).includes('notes.md');"), 20, "notes.md in the Git tab")
    _screenshot(session, "files-git-en-dark")
    main = session.command("GET", "/window")
    _click_text(session, "[data-testid=\"git-change\"] .git-change__name", "notes.md")
    session.switch_to_page("/diff?repo=")
    session.command("POST", "/window", {"handle": main})

    # "git restore" asks first; No leaves the file changed and types nothing.
    session.run("const e = [...document.querySelectorAll('.git-change')].find((x) => x.textContent.includes('notes.md'));"
                "const box = e.getBoundingClientRect();"
                "e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 5}));"
                "return true;")
    _click_text(session, ".context-menu button", "git restore")
    _el(session, "return document.querySelector('[data-testid=\"settings-confirm\"]');")
    _screenshot(session, "files-restore-en-dark")
    _click_text(session, "[data-testid=\"settings-confirm\"] button", "Cancel")
    time.sleep(1)
    if "git restore" in _screen(session, shell):
        raise AssertionError("git restore reached the terminal")
    expect_equal(open(notes).read(), "# Notes\n\nan agent rewrote this\n", "notes.md after No")

    # A save after the file's folder went shows the error and keeps the dot.
    gone = os.path.join(home, "gone")
    _write(os.path.join(gone, "draft.md"), "draft\n")
    _click_text(session, ".explorer__tabs button", "Files")
    _click_label(session, "Locate terminal directory")
    wait_for(lambda: session.run(f"return !!{_row(gone)};"), 15, "the gone folder listed")
    session.run(f"{_row(gone)}.click(); return true;")
    wait_for(lambda: session.run(f"return !!{_row(os.path.join(gone, 'draft.md'))};"), 15, "the draft listed")
    session.run(f"{_row(os.path.join(gone, 'draft.md'))}.click(); return true;")
    wait_for(lambda: "draft.md" in [name for name, _ in _tabs(session)], 15, "the draft tab")
    _click_text(session, ".file-view__modes button", "Edit")
    _type_in_editor(world, session, "more")
    os.remove(os.path.join(gone, "draft.md"))
    os.rmdir(gone)
    palette._key(world, "ctrl+s")
    wait_for(lambda: any(text.startswith("Cannot write file") for text in _toasts(session)), 15, "the save error")
    expect_equal(["draft.md", True] in _tabs(session), True, "the draft still dirty")

    # "Open in new window": the viewer shows the file, saves, and shows an outside change.
    session.run("[...document.querySelectorAll('.file-tab')].find((e) => e.textContent.includes('notes.md')).click(); return true;")
    _click_text(session, ".file-view__modes button", "Preview")
    _click_label(session, "Open in new window")
    wait_for(lambda: "notes.md" not in [name for name, _ in _tabs(session)], 10, "the tab moved out")
    session.switch_to_page("/file-viewer?file=")
    wait_for(lambda: session.run("const v = document.querySelector('.markdown-view'); return v && v.textContent.includes('agent rewrote');"),
             20, "the viewer showing the file")
    _screenshot(session, "file-viewer-en-dark")
    _click_text(session, ".file-view__modes button", "Edit")
    _type_in_editor(world, session, " from viewer", window="notes.md")
    palette._key(world, "ctrl+s")
    wait_for(lambda: "from viewer" in open(notes).read(), 10, "the viewer's save on disk")
    time.sleep(0.7)
    _write(notes, "# Notes\n\nchanged outside again\n")
    wait_for(lambda: "changed outside again" in (_editor_text(session) or ""), 15, "the outside change in the viewer")

    # The panels in Traditional Chinese and German, light: long words must fit.
    switch_to_main(session)
    for language, panel, name in (("zh-TW", "檔案", "files-zh-TW-light"), ("de", "Befehle", "commands-de-light")):
        palette._ok(session.invoke("update_settings", {"input": {"language": language, "theme": "light"}}), "update_settings")
        session.navigate("localStorage.removeItem('tessary_active_sidebar_panel'); location.reload();")
        time.sleep(0.5)
        wait_for(lambda: len(_panes(session) or []) >= 1, 30, "the terminal after reload")
        _click_label(session, panel)
        time.sleep(1)
        _screenshot(session, name)


LONG_FILE = "quarterly-report-with-a-name-far-too-long-for-the-explorer-column-to-show-whole.md"
LONG_FOLDER = "a folder whose name is much longer than the explorer column is wide"
HEADINGS = "# Report\n\nintro\n\n## Figures\n\nnumbers\n\n## Outlook\n\n" + "a long line of the outlook " * 8 + "\n"

# Every row of the explorer's tree: its height, the lines its name takes, whether the name is cut,
# and the name's tooltip.
ROWS = """
return [...document.querySelectorAll('[data-testid="file-explorer"] .explorer-row')]
  .filter((row) => row.offsetParent !== null)
  .map((row) => { const name = row.querySelector('.explorer-row__name');
    return {text: name.textContent, height: row.getBoundingClientRect().height, lines: name.getClientRects().length,
            nameHeight: name.getBoundingClientRect().height, cut: name.scrollWidth > name.clientWidth, title: name.title,
            icon: row.querySelector(':scope > svg').getBoundingClientRect().width}; });
"""

# The explorer's bars above the rows: how far apart the middles of each bar's items lie (a second
# line would put them a row apart).
BARS = """
const spread = (s) => { const middles = [...document.querySelectorAll(s)].filter((e) => e.offsetParent !== null)
  .map((e) => { const box = e.getBoundingClientRect(); return box.top + box.height / 2; });
  return Math.max(...middles) - Math.min(...middles); };
return {heading: spread('.explorer__heading > span, .explorer__actions > *'), tabs: spread('.explorer__toolbar button'),
        crumbs: spread('.explorer__crumbs button')};
"""

# Widths of the file panel's parts.
WIDTHS = """
const w = (s) => { const e = document.querySelector(s); return e && e.offsetParent !== null ? e.getBoundingClientRect().width : null; };
const content = document.querySelector('.file-view__content');
return {explorer: w('.file-panel__explorer'), tabs: w('.file-panel__tabs'), toc: w('.file-view__toc'),
        content: w('.file-view__content'), overflow: content ? content.scrollWidth - content.clientWidth : null};
"""


def _check_rows(session, what):
    rows = wait_for(lambda: session.run(ROWS), 10, "explorer rows")
    for row in rows:
        if row["height"] != 24 or row["lines"] != 1 or row["nameHeight"] > 20 or row["icon"] != 14:
            raise AssertionError(f"{what}: the row {row['text']!r} takes more than one line: {row}")
        expect_equal(row["title"], row["text"], f"{what}: the tooltip of {row['text']!r}")
    for bar, spread in session.run(BARS).items():
        if spread > 4:
            raise AssertionError(f"{what}: the explorer's {bar} take more than one line ({spread} pixels apart)")
    cut = {row["text"] for row in rows if row["cut"]}
    if LONG_FILE not in cut:
        raise AssertionError(f"{what}: the long name is not cut to fit: {rows}")
    return rows


def _open_project(session, project):
    # The panel stays open across a reload: press its rail button only when it is not.
    wait_for(lambda: session.run("const b = [...document.querySelectorAll('button')].find((x) => x.getAttribute('aria-label') === 'Files');"
                                 "if (!b) return false; if (b.getAttribute('aria-pressed') !== 'true') b.click(); return true;"),
             15, "the Files panel")
    _click_label(session, "Locate terminal directory")
    wait_for(lambda: session.run(f"return !!{_row(project)};"), 15, "the project folder listed")
    session.run(f"{_row(project)}.dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}})); return true;")
    wait_for(lambda: LONG_FILE in (_explorer_names(session) or []), 15, "the project listed")


def test_explorer_rows_keep_one_line_and_an_open_file_keeps_its_room(world):
    home = world.env["HOME"]
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    project = os.path.join(home, "project")
    _write(os.path.join(project, LONG_FOLDER, "inner file with a long name as well.txt"), "inner\n")
    _write(os.path.join(project, LONG_FILE), HEADINGS)
    _write(os.path.join(project, "short.md"), "# Short\n")
    session = world.start_session()
    switch_to_main(session)
    palette._ok(session.invoke("update_settings", {"input": {
        "onboardingComplete": True, "language": "en", "theme": "dark", "terminalShell": "/bin/zsh"}}), "update_settings")
    session.navigate("localStorage.clear(); location.assign('/');")
    time.sleep(0.5)
    wait_for(lambda: len(_panes(session) or []) == 1, 30, "the first terminal pane")
    wait_for(lambda: _screen(session, _panes(session)[0]).strip(), 20, "the zsh prompt")
    _open_project(session, project)

    # The explorer alone: long names are cut on one line, their tooltip whole; so inside a folder.
    session.run(f"{_row(os.path.join(project, LONG_FOLDER))}.click(); return true;")
    wait_for(lambda: "inner file with a long name as well.txt" in (_explorer_names(session) or []), 15, "the folder open")
    _check_rows(session, "the explorer alone")

    # A Markdown file open: the explorer's column keeps its rows on one line, the contents list
    # leaves the text most of the room, and the diff has the whole width.
    session.run(f"{_row(os.path.join(project, LONG_FILE))}.click(); return true;")
    wait_for(lambda: _tabs(session) == [[LONG_FILE, False]], 15, "the report's tab")
    _click_text(session, ".file-view__modes button", "TOC")
    wait_for(lambda: session.run(WIDTHS)["toc"], 10, "the contents list")

    def room(what):
        _check_rows(session, what)
        widths = session.run(WIDTHS)
        if abs(widths["explorer"] - 224) > 1:
            raise AssertionError(f"{what}: the explorer is not 224 pixels wide beside an open file: {widths}")
        if widths["content"] < 0.6 * widths["tabs"]:
            raise AssertionError(f"{what}: the text beside the contents list is cramped: {widths}")
        return widths

    room("preview with contents at the default size")
    _screenshot(session, "files-toc-en-dark")
    _click_text(session, ".file-view__modes button", "Edit")
    _type_in_editor(world, session, "\nan added line that is long enough to need more than the width of the diff column")
    _click_text(session, ".file-view__modes button", "Diff")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"inline-diff\"]');"), 10, "the diff")
    widths = room("diff at the default size")
    if widths["toc"] is not None or abs(widths["content"] - widths["tabs"]) > 2 or widths["overflow"] > 0:
        raise AssertionError(f"the diff does not have the tab's whole width to itself: {widths}")
    _screenshot(session, "files-diff-en-dark")

    # The smallest window the program allows.
    window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessary$"], env=world.env,
                                             capture_output=True, text=True).stdout.split(), 15, "the main window")[0]
    palette.xdotool(world.env, "windowsize", "--sync", window, "800", "600")
    wait_for(lambda: session.run("return window.innerWidth;") <= 800, 10, "the small window")
    time.sleep(0.5)
    widths = room("diff in a small window")
    if widths["overflow"] > 0:
        raise AssertionError(f"the diff runs past its column in a small window: {widths}")
    _click_text(session, ".file-view__modes button", "Preview")
    room("preview with contents in a small window")
    _screenshot(session, "files-toc-en-dark-small")

    # Light: the same layout drawn in the other theme.
    palette._ok(session.invoke("update_settings", {"input": {"theme": "light"}}), "update_settings")
    session.navigate("location.reload();")
    time.sleep(0.5)
    wait_for(lambda: len(_panes(session) or []) == 1, 30, "the terminal after reload")
    _open_project(session, project)
    session.run(f"{_row(os.path.join(project, LONG_FILE))}.click(); return true;")
    wait_for(lambda: _tabs(session) == [[LONG_FILE, False]], 15, "the report's tab")
    _click_text(session, ".file-view__modes button", "TOC")
    room("preview with contents, light")
    _screenshot(session, "files-toc-en-light-small")
