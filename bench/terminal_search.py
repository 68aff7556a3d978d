#!/usr/bin/env python3
"""Terminal search over a full scroll-back in the real window.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py), fills one pane's
10,000-line scroll-back through the widget (every other line long enough to wrap over two or three
rows; the searched word appears in one line of fifty, a third of the time across a row end), opens
the search box and types the word with real X key presses. For every key it takes the time from
the key event in the page to the first frame after the field's input was handled (the search runs
there), and prints p50 and max over all keys, with the label reached after the whole word.

usage: bench/terminal_search.py --app build/tessary [--rounds 5] [--word needlework]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
import palette_e2e as palette  # noqa: E402
from terminal_e2e import _focus_terminal, _start  # noqa: E402

FILL = """
const [sessionId, word, lines] = arguments;
const done = arguments[arguments.length - 1];
const terminal = window.__terminals[sessionId];
const cols = terminal.cols;
let text = "", written = 0;
for (let n = 0; n < lines; n++) {
  let line = n % 2 ? "short line " + n : ("long line " + n + " ").repeat(Math.ceil((cols * (1.5 + (n % 3) / 2)) / 16));
  if (n % 50 === 0) {
    // A third of these put the word across the end of the line's first row.
    const at = n % 150 === 0 ? cols - 3 : 4;
    line = (line + " ".repeat(cols)).slice(0, at) + word.toUpperCase() + line.slice(at);
    written++;
  }
  text += line + "\\r\\n";
}
terminal.write("\\x1b[2J\\x1b[3J\\x1b[H" + text, () => {
  // What the buffer still holds (the oldest lines have left the scroll-back), read through the
  // page's test hook, which joins wrapped rows.
  const held = window.__terminalBuffers[sessionId]().join("\\n").toLowerCase().split(word.toLowerCase()).length - 1;
  done({written, held, cols, length: terminal.buffer.active.length});
});
"""

WATCH = """
// From the key event to the first frame after the field's input was handled (the search runs in
// that handler; the page's own listeners sit below the document, so this one runs after them).
window.__searchTimes = [];
let pressed = null;
document.addEventListener('keydown', (event) => { if (event.target.closest('.terminal-search')) pressed = performance.now(); }, true);
document.addEventListener('input', (event) => {
  if (pressed === null || !event.target.closest('.terminal-search')) return;
  const start = pressed;
  pressed = null;
  requestAnimationFrame(() => window.__searchTimes.push(performance.now() - start));
});
return true;
"""


def label(session):
    return session.run("const e = document.querySelector('.terminal-search__count'); return e ? e.textContent : null;")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--word", default="needlework")
    options = parser.parse_args()
    app = os.path.abspath(options.app)
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    try:
        with open(os.path.join(world.env["HOME"], ".zshrc"), "w") as handle:
            handle.write("PROMPT='%% '\n")
        session = world.start_session()
        first = _start(world, session)
        filled = session.run_async(FILL, first, options.word, 10_000)
        print(f"buffer: {filled['length']} rows of {filled['cols']} columns; the word written {filled['written']} times,"
              f" {filled['held']} still held", flush=True)
        _focus_terminal(world, session)
        palette._key(world, "ctrl+shift+f")
        run_e2e.wait_for(lambda: session.run("return !!document.querySelector('.terminal-search input');"), 10,
                         "the search box")
        session.run(WATCH)
        reached = None
        times = []
        for _ in range(options.rounds):
            for char in options.word:
                expected = len(session.run("return window.__searchTimes;")) + 1
                palette.xdotool(world.env, "key", char)
                run_e2e.wait_for(lambda: len(session.run("return window.__searchTimes;")) >= expected, 30,
                                 "the search after a key")
                times.append(session.run("return window.__searchTimes.at(-1);"))
            reached = label(session)
            palette.xdotool(world.env, "key", "ctrl+a", "BackSpace")
            run_e2e.wait_for(lambda: label(session) is None, 30, "the field empty")
            time.sleep(0.2)
        print(f"key to label over {len(times)} keys: p50 {statistics.median(times):.1f} ms, max {max(times):.1f} ms;"
              f" label after the whole word: {reached}", flush=True)
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)


if __name__ == "__main__":
    sys.exit(main())
