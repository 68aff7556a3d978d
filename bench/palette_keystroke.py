#!/usr/bin/env python3
"""Keystroke to list updated in the real palette window, at 10,000 snippets.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py), seeds 10,000
snippets through the command router, shows the palette and types with real X key presses. The page
notes the time of each key press and of the first change of the list (its count and first row)
that follows it; the script prints the median, minimum and maximum of these intervals. They include
the palette's 150 ms typing delay, the search command's round trip and the page's rendering.

usage: bench/palette_keystroke.py --app build/tessary [--snippets 10000] [--rounds 8]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
from palette_e2e import PALETTE_SHORTCUT, Target, _key, _summon_palette, _type  # noqa: E402

SEED_CHUNK = 500  # snippets per script: each WebDriver call must end within its time-out

SEED = """
const [first, end, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const post = (cmd, args) => window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args}));
(async () => {
  for (let start = first; start < end; start += 200) {
    const batch = [];
    for (let i = start; i < Math.min(end, start + 200); i++) {
      const n = String(i).padStart(5, "0");
      batch.push(post("create_snippet", {input: {title: `bench item ${n}`, command: `echo run ${n} --flag`}}));
    }
    const replies = await Promise.all(batch);
    const bad = replies.find((r) => !r.ok);
    if (bad) return done(bad.error);
  }
  done("ok");
})();
"""

RECORDER = """
window.__samples = [];
const [inputSelector, listSelector, countSelector, firstSelector] = arguments;
const input = document.querySelector(inputSelector);
const list = document.querySelector(listSelector);
const signature = () => {
  const count = document.querySelector(countSelector)?.textContent ?? '';
  const first = document.querySelector(firstSelector)?.textContent ?? '';
  return count + '|' + first;
};
let pending = null;
input.addEventListener('keydown', (event) => {
  pending = {start: performance.now(), before: signature()};
}, true);
new MutationObserver(() => {
  if (pending && signature() !== pending.before) {
    window.__samples.push(performance.now() - pending.start);
    pending = null;
  }
}).observe(list, {subtree: true, childList: true, characterData: true});
return true;
"""
PALETTE_SELECTORS = ('[data-testid="palette-input"]', '.palette', '[data-testid="palette-count"]', '.palette__row-title')


def type_and_record(world, session, rounds):
    """Steps the last digit of the typed query up and back, one key at a time; the recorder notes
    each key's interval until the list changed. Answers all intervals so far, in milliseconds."""
    before = len(session.run("return window.__samples;"))
    for round_number in range(rounds):
        for digits in ("1", "2", "3"):
            # Digits 1-8 only: the newest snippets are numbered 09xxx, so "item 09" would list the
            # same rows as "item 0" and its key would change nothing.
            for key in (str(1 + (int(digits) - 1 + round_number) % 8), "BackSpace"):
                _key(world, key)
                run_e2e.wait_for(lambda: len(session.run("return window.__samples;")) > before, 30,
                                 "the list to change")
                before += 1
    return session.run("return window.__samples;")


def seed_range(session, start, end):
    """Creates snippets number `start` to `end` - 1 through the command router, in chunks."""
    for first in range(start, end, SEED_CHUNK):
        result = session.run_async(SEED, first, min(end, first + SEED_CHUNK))
        if result != "ok":
            raise SystemExit(f"seeding failed: {result}")


def measure_palette(world, session, app, rounds):
    """Keystroke-to-list intervals in the palette over the seeded library, in milliseconds."""
    reply = session.invoke("register_shortcut", {"shortcut": PALETTE_SHORTCUT})
    if not reply.get("ok"):
        raise SystemExit(f"register_shortcut failed: {reply}")
    target = Target(world, app)
    _summon_palette(world, session, target)
    _type(world, "item 0")
    run_e2e.wait_for(lambda: session.run(f"return document.querySelector('{PALETTE_SELECTORS[0]}').value;") == "item 0",
                     30, "the typed query in the palette")
    time.sleep(1.5)  # its search answered and drawn
    session.run(RECORDER, *PALETTE_SELECTORS)
    return type_and_record(world, session, rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--snippets", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=8)
    options = parser.parse_args()
    app = os.path.abspath(options.app)
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    try:
        session = world.start_session()
        session.switch_to_page("/index.html")
        started = time.time()
        seed_range(session, 0, options.snippets)
        print(f"seeded {options.snippets} snippets in {time.time() - started:.1f}s", flush=True)
        samples = measure_palette(world, session, app, options.rounds)
        print(f"keystroke to list updated, {options.snippets} snippets, {len(samples)} key presses: "
              f"median {statistics.median(samples):.1f} ms, min {min(samples):.1f} ms, max {max(samples):.1f} ms")
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)
    return 0


if __name__ == "__main__":
    sys.exit(main())
