#!/usr/bin/env python3
"""What one frame of a full terminal pane costs in the real window, under page style variants.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py) with one zsh
session, fills its pane with the mixed output of terminal_pane.py (coloured words, wide
characters) written into the widget straight, and then, for each variant in turn and for several
rounds (variants alternate, so a busy machine weighs on all of them alike), asks the widget to
redraw every row on each animation frame and reports the mean time between frames: the widget's
own work, the page's style, layout and paint, and the hand-over of the frame to the window. A
variant is a style sheet added to the page for its frames (see VARIANTS), to try what CSS changes
do to a frame without a build. Only for builds that expose their widgets to the driver.

usage: bench/terminal_frame.py --app build/tessary [--frames 40] [--rounds 3] [--variants base,ligatures]
           [--text wide|ascii] [--screenshots DIR]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
from terminal_e2e import _start  # noqa: E402

ROWS = ".xterm .xterm-rows"
VARIANTS = {
    "base": "",
    # Text shaping: no ligatures, no kerning (the widget already turns kerning off), the fast path.
    "ligatures": f"{ROWS} {{ font-variant-ligatures: none; text-rendering: optimizeSpeed; }}",
    # Each row (the widget sizes them) its own layout and paint boundary.
    "contain": f"{ROWS} > div {{ contain: strict; }}",
    "both": f"{ROWS} {{ font-variant-ligatures: none; text-rendering: optimizeSpeed; }} {ROWS} > div {{ contain: strict; }}",
    # Other faces, only to see what the face costs (these change the look).
    "dejavu-mono": f"{ROWS} {{ font-family: 'DejaVu Sans Mono' !important; }}",
}

FILL = r"""
const [sessionId, ascii] = arguments;
const terminal = window.__terminals && window.__terminals[sessionId];
if (!terminal) return null;
const colours = ["\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m", "\x1b[1;31m", "\x1b[0m"];
let coloured = "";
for (let index = 0; index < 24; index++) coloured += colours[index % colours.length] + "word" + String(index).padStart(2, "0") + " ";
coloured += "\x1b[0m\r\n";
const wide = ascii ? "kanji kana hangul ".repeat(6) + "+ done\r\n" : "漢字かなカナ한국어 ".repeat(6) + "✓ done\r\n";
terminal.write((coloured + wide).repeat(120));
let sheet = document.getElementById("bench-frame-variant");
if (!sheet) {
  sheet = document.createElement("style");
  sheet.id = "bench-frame-variant";
  document.head.appendChild(sheet);
}
return [terminal.rows, terminal.cols];
"""

FRAMES = r"""
const [sessionId, frames, css] = arguments;
const terminal = window.__terminals[sessionId];
document.getElementById("bench-frame-variant").textContent = css;
window.__benchFrame = null;
let frame = -5;  // a few frames for the new style to settle
let start = 0;
const step = () => {
  if (frame === 0) start = performance.now();
  if (frame++ >= frames) {
    window.__benchFrame = (performance.now() - start) / frames;
    return;
  }
  terminal.refresh(0, terminal.rows - 1);
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
return true;
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--variants", default="base,ligatures,contain,both")
    parser.add_argument("--text", choices=["wide", "ascii"], default="wide")
    parser.add_argument("--screenshots", default="", help="folder for one screenshot per variant")
    options = parser.parse_args()
    variants = options.variants.split(",")
    unknown = [name for name in variants if name not in VARIANTS]
    if unknown:
        raise SystemExit(f"unknown variants: {', '.join(unknown)} (known: {', '.join(VARIANTS)})")
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(os.path.abspath(options.app), display)
    try:
        with open(os.path.join(world.env["HOME"], ".zshrc"), "w", encoding="utf-8") as handle:
            handle.write("PROMPT='%%>'\n")
        session = world.start_session()
        session_id = _start(world, session)
        size = session.run(FILL, session_id, options.text == "ascii")
        if size is None:
            raise SystemExit("this build does not expose its widgets to the driver")
        time.sleep(1)
        results = {name: [] for name in variants}
        for round_index in range(options.rounds):
            for name in variants:
                session.run(FRAMES, session_id, options.frames, VARIANTS[name])
                frame_ms = run_e2e.wait_for(lambda: session.run("return window.__benchFrame;"), 300, "the frames")
                results[name].append(frame_ms)
                load = open("/proc/loadavg", encoding="utf-8").read().split()[0]
                print(f"round {round_index + 1} {name:12} {frame_ms:6.1f} ms per frame (load {load})", flush=True)
                if options.screenshots and round_index == 0:
                    os.makedirs(options.screenshots, exist_ok=True)
                    with open(os.path.join(options.screenshots, f"frame-{name}.png"), "wb") as handle:
                        handle.write(session.screenshot())
        print(f"\n| variant | ms per frame, median of {options.rounds} ({size[0]} rows x {size[1]} columns, {options.text} text) |")
        print("|---|---|")
        for name, values in results.items():
            print(f"| {name} | {statistics.median(values):.1f} |")
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    return 0


if __name__ == "__main__":
    sys.exit(main())
