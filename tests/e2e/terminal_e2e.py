"""End-to-end checks of the terminal workspace in the real program with real zsh sessions, all in
one start of it: typing and echo; splits, closes, divider drag and pane swap by keys and pointer; a
folder with a blank; the red dot of a failed command; a preset's custom command; paste of text and
of copied files; OSC 52 leaving the clipboard alone; an agent-named program going quiet; `exit 3`;
the session limit. The screen is read through the buffer hook the page offers under WebDriver.
Screens go to build/screens/.
"""
import base64
import os
import subprocess
import time

import palette_e2e as palette
from library_e2e import switch_to_main
from run_e2e import ReportingWindow, expect_equal, wait_for

SCREENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "screens")
MAX_SESSIONS = 12


def _screenshot(session, name):
    os.makedirs(SCREENS, exist_ok=True)
    with open(os.path.join(SCREENS, f"{name}.png"), "wb") as handle:
        handle.write(session.screenshot())


def _panes(session):
    """Session ids of the active tab's panes, in tree order."""
    return session.run("return [...document.querySelectorAll('[data-testid=\"split-container\"] [data-session-id]')]"
                       ".map((e) => e.dataset.sessionId);")


def _focused(session):
    return session.run("const e = document.querySelector('.split-container--focused [data-session-id]')"
                       " || document.querySelector('[data-testid=\"split-container\"] [data-session-id]');"
                       "return e && e.dataset.sessionId;")


def _screen(session, session_id):
    return session.run("const read = (window.__terminalBuffers || {})[arguments[0]];"
                       "return read ? read().join('\\n') : null;", session_id) or ""


def _wait_text(session, session_id, text, timeout=20, what=None):
    wait_for(lambda: text in _screen(session, session_id), timeout, what or f"{text!r} in {session_id}")


def _tabs(session):
    return session.run("return [...document.querySelectorAll('[data-testid=\"terminal-tab\"]')]"
                       ".map((e) => e.textContent);")


def _toasts(session):
    return session.run("return [...document.querySelectorAll('.toast__message, [data-testid=\"toast-message\"]')]"
                       ".map((e) => e.textContent);") or []


def _controls_under_toasts(session, selector):
    """The controls matching `selector` that the window's toasts cover (by their boxes on the page)."""
    return session.run("const stack = document.querySelector('[data-testid=\"toast-stack\"]');"
                       "if (!stack) return null; const t = stack.getBoundingClientRect();"
                       "return [...document.querySelectorAll(arguments[0])].filter((e) => {"
                       " const r = e.getBoundingClientRect();"
                       " return r.width > 0 && r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom;"
                       "}).map((e) => e.getAttribute('aria-label') || e.textContent);", selector)


def _main_window(world):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessary$"], env=world.env,
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def _focus_terminal(world, session):
    """The main window in front and the focused pane's widget holding the keyboard."""
    window = wait_for(lambda: _main_window(world), 15, "the main window on screen")
    palette.xdotool(world.env, "windowactivate", "--sync", window)
    session.run("const e = document.querySelector('.split-container--focused .xterm-helper-textarea')"
                " || document.querySelector('[data-testid=\"split-container\"] .xterm-helper-textarea');"
                "e.focus(); return true;")
    wait_for(lambda: session.run("return document.hasFocus() && document.activeElement.classList"
                                 ".contains('xterm-helper-textarea');"), 10, "the keyboard in the terminal")


def _run(world, session, command):
    _focus_terminal(world, session)
    palette._type(world, command)
    palette._key(world, "Return")


def _clipboard(world, *args, data=None):
    return subprocess.run(["xclip", "-selection", "clipboard", *args], env=world.env, input=data,
                          capture_output=True, timeout=10)


def _set_clipboard(world, data, target="UTF8_STRING"):
    # xclip stays to serve the selection; it leaves when another program takes it.
    process = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", target, "-loops", "0"], env=world.env,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    world.processes.append(process)
    process.stdin.write(data.encode())
    process.stdin.close()
    wait_for(lambda: _clipboard(world, "-o", "-t", target).stdout.decode() == data, 10, "the clipboard to hold it")


def _drag(session, selector, dx, dy, target_selector=None):
    """A pointer drag as the page sees it: press on the element, moves, release."""
    return session.run(
        "const e = document.querySelector(arguments[0]); const box = e.getBoundingClientRect();"
        "const x = box.left + box.width / 2, y = box.top + box.height / 2;"
        "let tx = x + arguments[1], ty = y + arguments[2];"
        "if (arguments[3]) { const t = document.querySelector(arguments[3]).getBoundingClientRect();"
        " tx = t.left + t.width / 2; ty = t.top + t.height / 2; }"
        "const opts = (cx, cy) => ({bubbles: true, cancelable: true, clientX: cx, clientY: cy, button: 0, pointerId: 1});"
        "e.dispatchEvent(new PointerEvent('pointerdown', opts(x, y)));"
        "e.dispatchEvent(new MouseEvent('mousedown', opts(x, y)));"
        "for (let i = 1; i <= 5; i++) { const cx = x + (tx - x) * i / 5, cy = y + (ty - y) * i / 5;"
        " window.dispatchEvent(new PointerEvent('pointermove', opts(cx, cy)));"
        " window.dispatchEvent(new MouseEvent('mousemove', opts(cx, cy))); }"
        "window.dispatchEvent(new PointerEvent('pointerup', opts(tx, ty)));"
        "window.dispatchEvent(new MouseEvent('mouseup', opts(tx, ty)));"
        "return true;", selector, dx, dy, target_selector)


def _drop_from_another_program(world, session, paths, selector):
    """A real drag between two X clients: another program's window offers the files as a drag
    source; the pointer presses on it, moves onto the element and lets go (XDND throughout)."""
    source = ReportingWindow(world, "tessary-drag-source", *paths)
    palette.xdotool(world.env, "windowmove", "--sync", str(source.id), "1400", "1080")
    main = _main_window(world)
    x, y = session.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
    palette.xdotool(world.env, "mousemove", "--sync", "--window", str(source.id), "80", "40")
    palette.xdotool(world.env, "mousedown", "1")
    for step in range(1, 6):  # past the drag threshold inside the source
        palette.xdotool(world.env, "mousemove", "--window", str(source.id), str(80 - 6 * step), "40")
        time.sleep(0.05)
    for step in range(1, 9):  # over the target: each move is a position the target answers
        palette.xdotool(world.env, "mousemove", "--window", main, str(x - 40 + 5 * step), str(y))
        time.sleep(0.1)
    # Let go only once the target's answer has reached the source: released before it, the drag
    # is over nothing that took it, and the source cancels it, as it would for a person's hand.
    source.wait_line("accepted", 15)
    palette.xdotool(world.env, "mouseup", "1")
    outcome = source.wait_line(("failed", "ended"), 15)
    source.process.terminate()
    if outcome.startswith("failed"):
        raise AssertionError(f"the drag ended without a drop ({outcome})")


def _choose_new(session, label):
    """Opens the "+" menu and chooses an entry by its text."""
    session.run("document.querySelector('[data-testid=\"new-terminal-button\"]').click(); return true;")
    find = ("const e = [...document.querySelectorAll('[role=\"menuitem\"]')]"
            ".find((x) => x.firstChild.textContent.trim() === arguments[0]); if (!e) return false; e.click(); return true;")
    wait_for(lambda: session.run(find, label), 10, f"the menu entry {label!r}")


def _start(world, session):
    switch_to_main(session)
    palette._ok(session.invoke("update_settings", {"input": {
        "onboardingComplete": True, "language": "en", "theme": "dark", "terminalShell": "/bin/zsh",
        "agentNotifyOnlyBackground": False, "agentIdleNotification": True}}), "update_settings")
    session.navigate("location.assign('/');")
    time.sleep(0.5)
    wait_for(lambda: len(_panes(session) or []) == 1, 30, "the first terminal pane")
    first = _panes(session)[0]
    wait_for(lambda: _screen(session, first).strip(), 20, "the zsh prompt")
    return first


def test_terminal_workspace_with_real_shells(world):
    home = world.env["HOME"]
    bin_dir = os.path.join(world.root, "bin")
    os.makedirs(bin_dir)
    # A program named like an agent: found by the pane's polling (every 10 s), then busy output,
    # then it waits for input.
    agent = os.path.join(bin_dir, "claude")
    with open(agent, "w") as handle:
        handle.write("#!/bin/sh\nsleep 12\ni=0\nwhile [ $i -lt 60 ]; do echo \"working on step $i of the plan ..........\";"
                     " i=$((i+1)); done\nsleep 120\n")
    os.chmod(agent, 0o755)
    world.env["PATH"] = bin_dir + ":" + world.env["PATH"]
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    session = world.start_session()
    first = _start(world, session)

    # Typing reaches the shell; the output comes back on its own line.
    _run(world, session, "echo hello-$((6*7))")
    _wait_text(session, first, "\nhello-42", what="the echo")
    _screenshot(session, "terminal-en-dark")

    # Terminal output goes to the main window only.
    main = switch_to_main(session)
    tray = session.switch_to_page("/tray-panel.html")
    session.record_events()
    session.command("POST", "/window", {"handle": main})
    _run(world, session, "echo to-main-only")
    _wait_text(session, first, "\nto-main-only")
    session.command("POST", "/window", {"handle": tray})
    expect_equal([e for e in session.seen_events() if e["name"].startswith("terminal-")], [],
                 "terminal events in the tray panel")
    session.command("POST", "/window", {"handle": main})

    # Keys: split right, split down, close; the plain Control keys stay the shell's.
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+d")
    wait_for(lambda: len(_panes(session)) == 2, 15, "a split to the right")
    right = _panes(session)[1]
    wait_for(lambda: _screen(session, right).strip(), 20, "the prompt of the new pane")
    expect_equal(_focused(session), right, "the focus in the new pane")
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+alt+d")
    wait_for(lambda: len(_panes(session)) == 3, 15, "a split below")
    expect_equal(session.run("return !!document.querySelector('.pane-split--horizontal .pane-split--vertical');"),
                 True, "the vertical split nested in the horizontal one")
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+w")
    wait_for(lambda: len(_panes(session)) == 2, 15, "the pane closed")
    expect_equal(_panes(session), [first, right], "the remaining panes")
    _screenshot(session, "terminal-en-dark-split")

    # Divider drag: the left pane grows, never past the limit.
    widths = "return [...document.querySelectorAll('.pane-split--horizontal > .pane-split__child')].map((e) => e.getBoundingClientRect().width);"
    before = session.run(widths)
    _drag(session, '[data-testid="pane-divider"]', 120, 0)
    after = session.run(widths)
    if not after[0] > before[0] + 100:
        raise AssertionError(f"the divider did not move: {before} -> {after}")
    _drag(session, '[data-testid="pane-divider"]', 5000, 0)
    after = session.run(widths)
    if not after[1] >= 0.09 * (after[0] + after[1]):
        raise AssertionError(f"the right pane went below a tenth: {after}")
    _drag(session, '[data-testid="pane-divider"]', -(after[0] - after[1]) / 2, 0)  # back to the middle

    # Swap by dragging the grip of the left pane onto the right one; the focus stays on the right.
    session.run("document.querySelectorAll('[data-testid=\"split-container\"]')[1]"
                ".dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); return true;")
    _drag(session, '[data-testid="split-container"]:first-child [data-testid="pane-grip"]', 0, 0,
          '.pane-split__child:last-child [data-testid="split-container"]')
    wait_for(lambda: _panes(session) == [right, first], 10, "the sessions swapped")
    session.run("document.querySelectorAll('[data-testid=\"split-container\"]')[1]"
                ".dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); return true;")
    wait_for(lambda: _focused(session) == first, 10, "the focus on the right pane")

    # A folder with a blank: the working directory comes back decoded and titles the tab.
    folder = os.path.join(home, "my project")
    os.makedirs(folder)
    _run(world, session, "cd ~/'my project'")
    wait_for(lambda: any("my project" in tab for tab in _tabs(session)), 15, "the folder in the tab's label")

    # A failed command gives the red dot with its code; a good one takes it away.
    _run(world, session, "(exit 2)")
    wait_for(lambda: session.run("const d = document.querySelector('[data-kind=\"error\"]');"
                                 "return d && d.title;") == "Exit code: 2", 15, "the red dot")
    _screenshot(session, "terminal-en-dark-exit-code")
    _run(world, session, "true")
    wait_for(lambda: not session.run("return !!document.querySelector('[data-kind=\"error\"]');"), 15,
             "the red dot gone")

    # Paste of text, twice: both arrive.
    _set_clipboard(world, "pasted-text")
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+v")
    palette._key(world, "ctrl+shift+v")
    _wait_text(session, first, "pasted-textpasted-text", what="the text pasted twice")
    palette._key(world, "ctrl+u")

    # Two copied files arrive as quoted paths.
    one = os.path.join(home, "a file.txt")
    two = os.path.join(home, "plain.txt")
    for path in (one, two):
        open(path, "w").close()
    _set_clipboard(world, f"file://{one.replace(' ', '%20')}\r\nfile://{two}\r\n", "text/uri-list")
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+v")
    _wait_text(session, first, f"'{one}' {two}", what="the quoted paths")
    palette._key(world, "ctrl+u")

    # The same files dragged from another program's window and dropped on the pane.
    wait_for(lambda: f"'{one}' {two}" not in _screen(session, first), 10, "the pasted paths erased")
    _focus_terminal(world, session)
    _drop_from_another_program(world, session, [one, two], f'[data-testid="terminal-view-{first}"]')
    _wait_text(session, first, f"'{one}' {two}", what="the dropped paths")
    palette._key(world, "ctrl+u")

    # OSC 52 from the output never reaches the clipboard.
    _set_clipboard(world, "mine")
    _run(world, session, "printf '\\033]52;c;%s\\007' $(printf stolen | base64); echo osc-done")
    _wait_text(session, first, "\nosc-done")
    time.sleep(0.5)
    expect_equal(_clipboard(world, "-o").stdout.decode(), "mine", "the clipboard after OSC 52")

    # A preset whose pane runs a custom command once the shell has printed.
    _choose_new(session, "Agent + Shell")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"layout-preset-modal\"]');"), 10,
             "the preset dialog")
    _screenshot(session, "terminal-en-dark-preset")
    session.run("const s = document.querySelector('[data-testid=\"preset-role-0\"]');"
                "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'custom');"
                "s.dispatchEvent(new Event('change', {bubbles: true})); return true;")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"preset-custom-0\"]');"), 10,
             "the custom command field")
    session.run("const i = document.querySelector('[data-testid=\"preset-custom-0\"]');"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'echo preset-$((40+2))');"
                "i.dispatchEvent(new Event('input', {bubbles: true})); return true;")
    session.run("document.querySelector('[data-testid=\"preset-create\"]').click(); return true;")
    wait_for(lambda: len(_panes(session)) == 2 and first not in _panes(session), 20, "the preset's tab")
    preset_left = _panes(session)[0]
    _wait_text(session, preset_left, "\npreset-42", 20, "the custom command's output")

    # A program named like an agent goes quiet: "... is waiting".
    _run(world, session, "claude")
    wait_for(lambda: any(text == "Claude Code is waiting" for text in _toasts(session)), 60,
             "the waiting notice")
    expect_equal(_controls_under_toasts(session, ".tab-bar__actions button"), [],
                 "the tab bar's buttons under the waiting notice")
    _screenshot(session, "terminal-en-dark-agent-waiting")
    palette._key(world, "ctrl+c")

    # exit 3 writes its line and closes the pane.
    _run(world, session, "exit 3")
    wait_for(lambda: preset_left not in _panes(session), 15, "the pane closed")
    closed = session.run("return (window.__closedTerminalBuffers || {})[arguments[0]];", preset_left) or []
    if "[Process exited with code 3]" not in "\n".join(closed):
        raise AssertionError(f"no exit line in {closed[-5:]!r}")

    # The shortcut sheet.
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+slash")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"shortcuts-overlay\"]');"), 10,
             "the shortcut sheet")
    _screenshot(session, "terminal-en-dark-shortcuts")
    palette._key(world, "Escape")

    # The performance monitor: Ctrl+Alt+Shift+P shows its box with live figures; the key never
    # reaches the shell, and the close button takes the box away.
    _focus_terminal(world, session)
    palette._key(world, "ctrl+alt+shift+p")
    overlay = "return (document.querySelector('[data-testid=\"perf-overlay\"]') || {}).textContent || '';"
    wait_for(lambda: "FPS" in session.run(overlay) and "Buf" in session.run(overlay), 10, "the performance box")
    _screenshot(session, "terminal-en-dark-perf")
    session.run("document.querySelector('[data-testid=\"perf-overlay\"] button').click(); return true;")
    wait_for(lambda: session.run(overlay) == "", 10, "the performance box closed")


def test_terminal_session_limit_is_shown(world):
    session = world.start_session()
    _start(world, session)
    listed = lambda: len(palette._ok(session.invoke("get_terminal_sessions"), "get_terminal_sessions"))
    # Eleven open: a two-pane preset fails and leaves eleven.
    while listed() < MAX_SESSIONS - 1:
        palette._ok(session.invoke("create_terminal_session", {}), "create_terminal_session")
    _choose_new(session, "Dual Agent")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"preset-create\"]');"), 10,
             "the preset dialog")
    session.run("document.querySelector('[data-testid=\"preset-create\"]').click(); return true;")
    wait_for(lambda: "Failed to create layout: Maximum 12 terminal sessions reached" in _toasts(session), 15,
             "the layout failure")
    time.sleep(1.0)
    expect_equal(listed(), MAX_SESSIONS - 1, "sessions after the failed preset")
    # The twelfth is made; the thirteenth is refused with the core's text.
    palette._ok(session.invoke("create_terminal_session", {}), "create_terminal_session")
    _choose_new(session, "New Terminal")
    wait_for(lambda: "Failed to create terminal: Maximum 12 terminal sessions reached" in _toasts(session), 15,
             "the thirteenth session refused")
    _screenshot(session, "terminal-en-dark-limit")


def _png_rgb(data):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG, as WebDriver writes."""
    import struct
    import zlib
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        (length,), kind = struct.unpack(">I", data[at:at + 4]), data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"PNG of depth {depth}, colour type {colour}"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(row[x * channels:x * channels + 3]) for x in range(width)])
        previous = row
    return width, height, rows


PANE_BACKGROUND = (0x0F, 0x17, 0x2A)


def _ink(pixel):
    return sum(abs(a - b) for a, b in zip(pixel, PANE_BACKGROUND)) > 60


def test_terminal_agent_symbols_draw_as_text_in_their_cell(world):
    with open(os.path.join(world.env["HOME"], ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    session = world.start_session()
    first = _start(world, session)
    # What an agent prints at the start of each reply: U+23FA, a blank, the text.
    _run(world, session, "clear; printf '\\342\\217\\272 Hello\\n'")
    _wait_text(session, first, "\u23fa Hello", what="the agent's line")
    time.sleep(0.5)
    # The places of the cells: the row's left edge and the advance of "H" (third cell) to "e".
    cells = session.run("""
        const pane = document.querySelector('[data-session-id="' + arguments[0] + '"]');
        const row = [...pane.querySelectorAll('.xterm-rows > div')]
          .find((r) => r.textContent.replace(/\\u00a0/g, ' ').startsWith('\\u23fa Hello'));
        if (!row) return null;
        const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        const boxes = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            boxes.push(range.getBoundingClientRect().left);
          }
        }
        const box = row.getBoundingClientRect();
        return { left: box.left, top: box.top, height: box.height, h: boxes[2], e: boxes[3] };
    """, first)
    if not cells:
        raise AssertionError("no row of the pane holds the agent's line")
    width, height, pixels = _png_rgb(session.screenshot())
    cell = cells["e"] - cells["h"]
    expect_equal(round(cells["h"] - cells["left"]), round(2 * cell), "the third cell's place (two cells before it)")
    top, bottom = int(cells["top"]), int(cells["top"] + cells["height"])
    first_cell = range(int(cells["left"]), int(cells["left"] + cell))
    second_cell = range(int(cells["left"] + cell) + 1, int(cells["left"] + 2 * cell) - 1)
    glyph = [pixels[y][x] for y in range(top, bottom) for x in first_cell if _ink(pixels[y][x])]
    spill = [(x, y) for y in range(top, bottom) for x in second_cell if _ink(pixels[y][x])]
    _screenshot(session, "terminal-en-dark-agent-symbol")
    if len(glyph) < 6:
        raise AssertionError(f"the symbol's cell holds {len(glyph)} drawn pixels")
    if spill:
        raise AssertionError(f"the symbol spills into the next cell at {spill[:5]} (of {len(spill)})")
    # Text colour: grey-white like the foreground (#e2e8f0), not an emoji's colours.
    brightest = max(glyph, key=sum)
    colourful = [p for p in glyph if max(p) - min(p) > 45]
    if sum(brightest) < 3 * 0xA0 or colourful:
        raise AssertionError(f"the symbol is not drawn in the text colour: brightest {brightest},"
                             f" coloured pixels {colourful[:5]}")


def _search_label(session):
    return session.run("const e = document.querySelector('.terminal-search__count'); return e ? e.textContent : null;")


def test_terminal_search_finds_text_across_a_wrapped_row(world):
    with open(os.path.join(world.env["HOME"], ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    session = world.start_session()
    first = _start(world, session)
    cols = session.run("return window.__terminals[arguments[0]].cols;", first)
    # The word starts three cells before the row's end, so the shell's line runs on into the next row;
    # the typed command itself never holds the word in one piece.
    _run(world, session, f"clear; printf 'x%.0s' {{1..{cols - 3}}}; printf 'WRAP''NEEDLE\\n'; echo wrapneedle")
    _wait_text(session, first, "x" * (cols - 3) + "WRAPNEEDLE", what="the wrapped line")
    _wait_text(session, first, "\nwrapneedle", what="the plain line")
    _focus_terminal(world, session)
    palette._key(world, "ctrl+shift+f")
    wait_for(lambda: session.run("return document.activeElement && document.activeElement.closest('.terminal-search') !== null;"),
             10, "the search field focused")
    palette._type(world, "wrapneedle")
    # Searching backwards from the end selects the last match, the plain line.
    wait_for(lambda: _search_label(session) == "2/2", 10, "two matches, the last selected")
    palette._key(world, "Return")
    wait_for(lambda: _search_label(session) == "1/2", 10, "the first match selected")
    place = session.run("const t = window.__terminals[arguments[0]];"
                        "return {text: t.getSelection(), position: t.getSelectionPosition()};", first)
    expect_equal(place["text"], "WRAPNEEDLE", "the selected text")
    expect_equal(place["position"]["end"]["y"] - place["position"]["start"]["y"], 1, "rows the selected match spans")
    _screenshot(session, "terminal-en-dark-search-wrapped")
    palette._key(world, "shift+Return")
    wait_for(lambda: _search_label(session) == "2/2", 10, "back to the last match")
    palette._key(world, "Escape")
    wait_for(lambda: _search_label(session) is None, 10, "the search box closed")
