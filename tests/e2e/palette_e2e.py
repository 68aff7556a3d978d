"""End-to-end checks of the palette in the real program.

A plain X11 window (build/tessary-x11-target) stands in for the application the user works in: it
reports on standard output each paste it receives, with the clipboard text. The palette shortcut
is pressed over it, the query is typed with real key presses, and what arrives in the target is
read back. Uses the harness of run_e2e.py, which collects these tests.
"""
import os
import queue
import subprocess
import threading
import time

from run_e2e import expect_equal, wait_for, wait_for_start_up

PALETTE_SHORTCUT = "CommandOrControl+Shift+P"

# Only the tests go to the harness, which has helpers of its own by some of these names.
__all__ = [
    "test_palette_pastes_the_filled_snippet_into_the_window_in_front",
    "test_palette_asks_before_pasting_a_risky_command",
    "test_palette_copy_leaves_the_text_on_the_clipboard_and_records_the_usage",
    "test_palette_types_a_value_into_an_empty_variable_and_pastes_it_into_an_xterm",
]


class Target:
    """The stand-in application window and the lines it reports."""

    def __init__(self, world, app):
        binary = os.path.join(os.path.dirname(app), "tessary-x11-target")
        self.process = subprocess.Popen([binary, "tessary-e2e-target", "Paste Target"], env=world.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True)
        world.processes.append(self.process)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.next_line(lambda line: line.startswith("ready "), 15, "the target window")
        self.window = ready.split()[1]
        self.env = world.env

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, accept, timeout, what):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if accept(line):
                return line
        raise AssertionError(f"timed out waiting for {what}")

    def next_paste(self, timeout=15):
        line = self.next_line(lambda l: l.startswith("paste"), timeout, "a paste in the target window")
        if line == "paste-failed":
            raise AssertionError("the target found no text on the clipboard")
        hex_text = line.split()[1]
        return "" if hex_text == "-" else bytes.fromhex(hex_text).decode()

    def no_paste_for(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.05)
            except queue.Empty:
                continue
            if line.startswith("paste"):
                raise AssertionError(f"the target received a paste: {line}")

    def activate(self):
        xdotool(self.env, "windowactivate", "--sync", str(int(self.window, 16)))
        self.next_line(lambda l: l == "focus-in", 10, "the target to take the focus")


def xdotool(env, *args):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20)
    expect_equal(result.returncode, 0, f"xdotool {' '.join(args)}: {result.stderr}")


def _ok(reply, what):
    if not isinstance(reply, dict) or reply.get("ok") is not True:
        raise AssertionError(f"{what}: {reply!r}")
    return reply["value"]


def _seed(session, *snippets, world=None):
    """Creates the snippets and registers the palette shortcut. With `world`, first waits for the
    main page's start-up, as the page itself registers the shortcut only after it."""
    session.switch_to_page("/index.html")
    if world is not None:
        wait_for_start_up(world, session)
    ids = []
    for snippet in snippets:
        created = _ok(session.invoke("create_snippet", {"input": snippet}), f"create_snippet {snippet['title']}")
        ids.append(created["id"])
    _ok(session.invoke("register_shortcut", {"shortcut": PALETTE_SHORTCUT}), "register_shortcut")
    return ids


def _summon_palette(world, session, target):
    """Presses the palette shortcut over the target; returns once the palette page has the focus."""
    target.activate()
    xdotool(world.env, "key", "--clearmodifiers", "ctrl+shift+p")
    session.switch_to_page("/palette")
    wait_for(lambda: session.run("return document.hasFocus() &&"
                                 " document.activeElement?.dataset?.testid === 'palette-input';"),
             15, "the palette with its input focused")


def _type(world, text):
    xdotool(world.env, "type", "--delay", "30", text)


def _key(world, *keys):
    xdotool(world.env, "key", "--delay", "60", *keys)


def _rows(session):
    return session.run("return [...document.querySelectorAll('.palette__row')]"
                       ".map((row) => row.querySelector('.palette__row-title').textContent);")


def _usages(world, snippet_id):
    result = subprocess.run(["sqlite3", world.database(),
                             f"SELECT action FROM usages WHERE snippet_id = '{snippet_id}' ORDER BY used_at;"],
                            capture_output=True, text=True)
    expect_equal(result.returncode, 0, "sqlite3 " + result.stderr)
    return result.stdout.split()


PUSH = {"title": "Deploy greeting", "command": "echo deploy ${target} now",
        "variables": [{"name": "target", "description": "Where to", "defaultValue": None,
                       "options": ["staging", "production"], "type": None}]}
RISKY = {"title": "Wipe scratch", "command": "rm -rf /tmp/tessary-e2e-scratch"}
PLAIN = {"title": "Show disk usage", "command": "df -h /"}


def test_palette_pastes_the_filled_snippet_into_the_window_in_front(world):
    session = world.start_session()
    (push_id,) = _seed(session, PUSH, world=world)
    target = Target(world, world.app)
    _summon_palette(world, session, target)
    _type(world, "deploy greet")
    wait_for(lambda: _rows(session) == ["Deploy greeting"], 10, "the list to show the match")
    # Tab edits the variable; Down steps from the first option to the second.
    _key(world, "Tab", "Down")
    wait_for(lambda: session.run("return document.querySelector('[data-testid=\"palette-preview\"]').textContent;")
             == "echo deploy production now", 10, "the filled preview")
    _key(world, "ctrl+Return")
    expect_equal(target.next_paste(), "echo deploy production now", "text pasted into the target")
    wait_for(lambda: _usages(world, push_id) == ["paste"], 10, "the paste usage")


def test_palette_asks_before_pasting_a_risky_command(world):
    session = world.start_session()
    _seed(session, RISKY, world=world)
    target = Target(world, world.app)
    _summon_palette(world, session, target)
    _type(world, "wipe")
    wait_for(lambda: _rows(session) == ["Wipe scratch"], 10, "the list to show the match")
    _key(world, "ctrl+Return")
    dialog = wait_for(lambda: session.run("const d = document.querySelector('[role=\"alertdialog\"]');"
                                          "return d && d.textContent;"), 10, "the risk dialog")
    if "Delete system directory" not in dialog:
        raise AssertionError(f"unexpected risk dialog: {dialog!r}")
    target.no_paste_for(1.0)
    # Cancelling keeps the palette open and pastes nothing.
    session.run("[...document.querySelectorAll('[role=\"alertdialog\"] button')]"
                ".find((b) => b.classList.contains('palette-button') &&"
                " !b.classList.contains('palette-button--danger')).click(); return true;")
    wait_for(lambda: session.run("return !document.querySelector('[role=\"alertdialog\"]');"), 10,
             "the dialog to close")
    target.no_paste_for(0.5)
    # Asked again, the dialog holds the focus on Cancel: two presses of Return paste nothing.
    _key(world, "ctrl+Return")
    wait_for(lambda: session.run("const a = document.activeElement;"
                                 "return !!a && !!a.closest('[role=\"alertdialog\"]') &&"
                                 " a.classList.contains('palette-button') &&"
                                 " !a.classList.contains('palette-button--danger');"),
             10, "the focus on Cancel")
    _key(world, "Return", "Return")
    target.no_paste_for(1.0)


def test_palette_copy_leaves_the_text_on_the_clipboard_and_records_the_usage(world):
    session = world.start_session()
    _, plain_id = _seed(session, PUSH, PLAIN, world=world)
    target = Target(world, world.app)
    _summon_palette(world, session, target)
    _type(world, "disk")
    wait_for(lambda: _rows(session) == ["Show disk usage"], 10, "the list to show the match")
    _key(world, "Return")
    wait_for(lambda: _usages(world, plain_id) == ["copy"], 10, "the copy usage")
    # The palette hid itself; the user pastes by hand into the target.
    target.activate()
    _key(world, "ctrl+v")
    expect_equal(target.next_paste(), "df -h /", "clipboard text")


STAGING = {"title": "Push to staging", "command": "git push origin ${BRANCH}:staging && gh pr checks",
           "variables": [{"name": "BRANCH", "description": None, "defaultValue": None, "options": [],
                          "type": "text"}]}


def _bar(session):
    return session.run("return document.querySelector('[data-testid=\"variable-bar\"]')?.textContent ?? '';")


def test_palette_types_a_value_into_an_empty_variable_and_pastes_it_into_an_xterm(world):
    session = world.start_session()
    (staging_id,) = _seed(session, STAGING, world=world)
    received = os.path.join(world.root, "received.txt")
    # The shell in the xterm reads one line from the terminal: what the paste typed, and Return.
    xterm = world.spawn(["xterm", "-title", "Real XTerm", "-e", "sh", "-c",
                         f'IFS= read -r line; printf "%s" "$line" > "{received}"'])
    window = wait_for(lambda: _window_of(world, xterm.pid), 15, "the xterm window")
    xdotool(world.env, "windowactivate", "--sync", window)
    time.sleep(0.3)
    xdotool(world.env, "key", "--clearmodifiers", "ctrl+shift+p")
    session.switch_to_page("/palette")
    wait_for(lambda: session.run("return document.hasFocus() &&"
                                 " document.activeElement?.dataset?.testid === 'palette-input';"),
             15, "the palette with its input focused")
    _type(world, "staging")
    wait_for(lambda: _rows(session) == ["Push to staging"], 10, "the list to show the match")
    # Return with BRANCH still empty copies nothing: the palette stays and says why.
    _key(world, "Return")
    try:
        # The program's default language is Traditional Chinese.
        wait_for(lambda: "BRANCH 尚未有值：請輸入值，然後按 ↵" in _bar(session), 10, "the reason in the bar")
    except AssertionError:
        raise AssertionError(f"no reason in the bar: {_bar(session)!r}, usages {_usages(world, staging_id)},"
                             f" rows {_rows(session)}") from None
    expect_equal(_usages(world, staging_id), [], "usages after the refused Return")
    _type(world, "feat/login-42")
    wait_for(lambda: session.run("return document.querySelector('[data-testid=\"palette-preview\"]').textContent;")
             == "git push origin feat/login-42:staging && gh pr checks", 10, "the filled preview")
    expect_equal(session.run("return document.querySelector('[data-testid=\"palette-input\"]').value;"), "staging",
                 "the search text while the value is typed")
    _key(world, "ctrl+Return")
    wait_for(lambda: xdotool_output(world.env, "getactivewindow") == window, 10, "the xterm in front again")
    time.sleep(0.3)
    _key(world, "Return")
    wait_for(lambda: os.path.exists(received) and open(received).read()
             == "git push origin feat/login-42:staging && gh pr checks", 10, "the pasted line in the xterm's shell")
    # The palette records the use once the paste has answered, a call of its own that may come
    # after the line is in the shell (later still while the shared web process loads other pages).
    wait_for(lambda: _usages(world, staging_id) == ["paste"], 10, "the paste usage")


def xdotool_output(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20).stdout.strip()


def _window_of(world, pid):
    found = xdotool_output(world.env, "search", "--onlyvisible", "--pid", str(pid)).split()
    return found[0] if found else None
