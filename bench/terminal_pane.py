#!/usr/bin/env python3
"""The terminal pane in the real window, beside the native terminal session benchmark.

Starts build/tessary under Xvfb + openbox (the harness of tests/e2e/run_e2e.py) with zsh sessions
and measures:
  (a) throughput: `cat` of 100 MB of mixed output (coloured lines, wide characters) in the
      rendered pane, MB/s from the command until the frame after its last line is in the buffer,
      after a few megabytes of the same output untimed (the page's script compiler warms up, as
      it has in a page that has run a while; the widget-alone figure below runs warm too);
  (b) keystroke to echo with twelve sessions open: real X key presses; the page notes each key
      event and the first animation frame whose cursor line holds its echo. p50/p99 over the
      keys, once idle and once while another visible pane floods.
Then runs build/bench/terminal_sessions (Throughput, EchoLatency) in the same run for the native
figures, and prints one table.

usage: bench/terminal_pane.py --app build/tessary [--megabytes 100] [--keys 1000] [--warm-up-megabytes 3]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import run_e2e  # noqa: E402
import palette_e2e as palette  # noqa: E402
from terminal_e2e import _focus_terminal, _panes, _run, _screen, _start  # noqa: E402
from schedules_flood import process_cpu_ms  # noqa: E402

WRITE_AND_WAIT = """
const [sessionId, command, marker] = arguments;
window.__benchDone = null;
const done = (value) => { window.__benchDone = value; };
const read = window.__terminalBuffers[sessionId];
// Counts the output that reached the page, to tell a fast run from one that lost output.
if (!window.__benchCounted) {
  window.__benchCounted = {};
  const emit = window.__tessaryEmit;
  window.__tessaryEmit = (name, payload) => {
    if (typeof payload === "string") window.__benchCounted[name] = (window.__benchCounted[name] ?? 0) + payload.length;
    emit(name, payload);
  };
}
window.__benchCounted[`terminal-output:${sessionId}`] = 0;
const post = (cmd, args) => window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd, args}));
const started = performance.now();
post("write_to_terminal", {sessionId, data: command});
const poll = () => {
  if (read(4).some((line) => line.includes(marker))) {
    requestAnimationFrame(() => done(performance.now() - started));
    return;
  }
  if (performance.now() - started > 600000) return done(-1);
  requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
return true;
"""

# Each printable key pressed in the measured pane's input waits for the first animation frame whose
# cursor line holds its echo. Lines are read without their trailing blanks, so the shell's prompt
# ends in no blank (else every echo would count one key early). Armed per line of keys
# (`__echoArm`), after the previous line was erased.
# The same bytes written into the widget straight (no pty, no host, no bridge), in pieces of the
# size the host hands over per batch: what parsing and drawing alone allow. Present only in builds
# that expose their widgets to the driver.
DIRECT_WRITE = """
const [sessionId, text, piece] = arguments;
window.__benchDone = null;
const terminal = window.__terminals[sessionId];
const started = performance.now();
// The widget discards what is queued past its write buffer's limit: the next piece goes once an
// earlier one is parsed, a few ahead, as the pane's own output feed does.
let offset = 0;
let inFlight = 0;
let finished = false;
const pump = () => {
  while (inFlight < 4 && offset < text.length) {
    const chunk = text.slice(offset, offset + piece);
    offset += piece;
    inFlight += 1;
    terminal.write(chunk, () => { inFlight -= 1; pump(); });
  }
  if (inFlight === 0 && offset >= text.length && !finished) {
    finished = true;
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchDone = performance.now() - started; }));
  }
};
pump();
return true;
"""

ECHO_RECORDER = """
const sessionId = arguments[0];
// One recorder at a time: an earlier run's (the idle keys') would go on counting these keys
// against its own, stale columns, adding late samples in groups and ending the wait for echoes early.
if (window.__echoStop) window.__echoStop();
const read = window.__terminalBuffers[sessionId];
const column = () => read("cursor")[0].length;
const state = {base: column(), typed: 0, pending: [], delivered: 0, armed: false};
window.__echo = [];
// Per key also the part until its echo reached the page (the last output delivered to the pane
// before the frame that shows it): the rest is the page's parsing and the wait for a frame.
window.__echoTransport = [];
// And the longest gap between two frames while it waited: a long one is the page's main thread
// busy; short ones with a late delivery are the wait before the page (core, shell).
window.__echoStall = [];
if (!window.__echoWrapped) {
  window.__echoWrapped = true;
  const emit = window.__tessaryEmit;
  window.__tessaryEmit = (name, payload) => {
    if (name === window.__echoEvent) window.__echoDelivered = performance.now();
    emit(name, payload);
  };
}
window.__echoEvent = `terminal-output:${sessionId}`;
window.__echoColumn = column;
// Keys before the first arming (the end of a command typed before) are not measured.
window.__echoArm = () => { state.base = column(); state.typed = 0; state.pending = []; state.armed = true; return state.base; };
const textarea = document.querySelector(`[data-session-id="${sessionId}"] .xterm-helper-textarea`);
const onKey = (event) => {
  if (!state.armed || event.key.length !== 1 || event.ctrlKey) return;
  state.typed += 1;
  state.pending.push({at: performance.now(), column: state.base + state.typed, stall: 0});
};
textarea.addEventListener("keydown", onKey, true);
let stopped = false;
window.__echoStop = () => {
  stopped = true;
  textarea.removeEventListener("keydown", onKey, true);
};
let lastFrame = performance.now();
const frame = (now) => {
  if (stopped) return;
  const gap = now - lastFrame;
  lastFrame = now;
  for (const key of state.pending) key.stall = Math.max(key.stall, Math.min(gap, now - key.at));
  const current = column();
  while (state.pending.length && current >= state.pending[0].column) {
    const {at, stall} = state.pending.shift();
    window.__echo.push(now - at);
    window.__echoTransport.push(Math.max(0, (window.__echoDelivered ?? at) - at));
    window.__echoStall.push(stall);
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
return true;
"""

PROMPT = "%>"  # as drawn; ends in no blank (see the recorder)
PALETTE = ["\x1b[3%dm" % c for c in range(1, 8)]


def write_mixed_output(path, megabytes):
    """Coloured lines and lines of wide characters, `megabytes` MB in all."""
    line_a = "".join(f"{colour}word{index:02d} " for index, colour in enumerate(PALETTE * 3)) + "\x1b[0m\n"
    line_b = "漢字かなカナ한국어 " * 6 + "✓ done\n"
    block = (line_a + line_b) * 512
    data = block.encode()
    target = megabytes * 1024 * 1024
    with open(path, "wb") as handle:
        written = 0
        while written < target:
            chunk = data[: target - written]
            if len(chunk) < len(data):
                # End on a whole line: a cut character would swallow the first byte of the marker.
                chunk = chunk[: chunk.rfind(b"\n") + 1] or data[: data.find(b"\n") + 1]
            handle.write(chunk)
            written += len(chunk)


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def measure_throughput(session, session_id, path, megabytes, marker=2345, label="pane"):
    # Echoed as a sum: the command line itself never holds the marker. Each run has its own (the
    # screen of the one before may still be there when the next starts).
    marker_sum = 40000 + marker
    command = f"cat {path}; echo M$((40000+{marker}))\n"
    # The page notes the time itself; the script only asks now and then (the output may take minutes).
    cpu_before = process_cpu_ms(session.driver.pid)
    session.run(WRITE_AND_WAIT, session_id, command, f"M{marker_sum}")
    elapsed_ms = run_e2e.wait_for(lambda: session.run("return window.__benchDone;"), 900, "the last line drawn")
    cpu_after = process_cpu_ms(session.driver.pid)
    # CPU per MB holds better than MB/s on a busy machine.
    cpu = {name: (cpu_after[name] - cpu_before[name]) / megabytes for name in cpu_after}
    print(f"{label} CPU per MB: core {cpu['core']:.1f} ms, web process {cpu['web']:.1f} ms", flush=True)
    if elapsed_ms <= 0:
        raise SystemExit("the output never finished drawing")
    received = session.run("return window.__benchCounted[`terminal-output:${arguments[0]}`];", session_id)
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    expected = len(text) + text.count("\n")  # the pty's line discipline adds a carriage return per line
    if received < expected:
        print(f"LOST OUTPUT: {received} of {expected} characters reached the page", flush=True)
        return float("nan")
    return megabytes / (elapsed_ms / 1000.0)


def measure_direct(session, session_id, path, megabytes):
    """MB/s of the widget alone, or None when the build does not expose its widgets."""
    if not session.run("return !!(window.__terminals && window.__terminals[arguments[0]]);", session_id):
        return None
    with open(path, encoding="utf-8") as handle:
        text = handle.read().replace("\n", "\r\n")  # what the pty's line discipline makes of it
    session.run(DIRECT_WRITE, session_id, text, 1 << 20)
    elapsed_ms = run_e2e.wait_for(lambda: session.run("return window.__benchDone;"), 900, "the direct write drawn")
    return megabytes / (elapsed_ms / 1000.0)


def measure_echo(world, session, session_id, keys):
    session.run(ECHO_RECORDER, session_id)
    _focus_terminal(world, session)
    # The keys go to this session's pane, whichever pane the workspace last focused.
    focus = ("const e = document.querySelector(`[data-session-id=\"${arguments[0]}\"] .xterm-helper-textarea`);"
             "e.focus(); return document.activeElement === e;")
    run_e2e.wait_for(lambda: session.run(focus, session_id), 10, "the keyboard in the measured pane")
    # Armed on the bare prompt: a command typed just before (`clear`) may still be on the line.
    base = len(PROMPT)
    run_e2e.wait_for(lambda: session.run("return window.__echoColumn();") == base, 60, "the bare prompt")
    session.run("return window.__echoArm();")
    typed = 0
    while typed < keys:
        # Short lines: a line that wraps moves the cursor back to the first column.
        batch = min(20, keys - typed)
        palette.xdotool(world.env, "type", "--delay", "25", ("abcdefghij" * 2)[:batch])
        run_e2e.wait_for(lambda: len(session.run("return window.__echo;")) >= typed + batch, 60, "the echoes")
        typed += batch
        # Ctrl+C drops the typed line whatever the shell's key map; the next line starts on the new
        # prompt (under load that takes a while).
        palette._key(world, "ctrl+c")
        run_e2e.wait_for(lambda: session.run("return window.__echoColumn();") == base, 60,
                         "the next prompt")
        session.run("return window.__echoArm();")
    echo = session.run("return window.__echo;")
    if len(echo) != keys:
        print(f"COUNTED {len(echo)} ECHOES FOR {keys} KEYS", flush=True)
    transport = session.run("return window.__echoTransport;")
    stall = session.run("return window.__echoStall;")
    # The slowest keys, each with its legs: where the outliers come from.
    worst = sorted(range(len(echo)), key=lambda i: echo[i], reverse=True)[:5]
    print("slowest keys (ms): " + ", ".join(
        f"{echo[i]:.0f} (reached the page {transport[i]:.0f}, longest frame gap {stall[i]:.0f})" for i in worst),
        flush=True)
    return echo, transport


def native_figures(app):
    binary = os.path.join(os.path.dirname(app), "bench", "terminal_sessions")
    result = subprocess.run([binary, "--benchmark_filter=Throughput|EchoLatency", "--benchmark_format=json"],
                            capture_output=True, text=True, timeout=900)
    if result.returncode != 0:
        raise SystemExit(f"terminal_sessions failed: {result.stderr[-2000:]}")
    figures = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        figures[entry["name"].split("/")[0]] = entry
    return figures["Throughput"]["MB_per_s"], figures["EchoLatency"]["p50_us"] / 1000, figures["EchoLatency"]["p99_us"] / 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--warm-up-megabytes", type=int, default=3)
    options = parser.parse_args()
    app = os.path.abspath(options.app)
    rerun = run_e2e.rerun_in_private_session()
    if rerun is not None:
        return rerun

    scratch = tempfile.mkdtemp(prefix="tessary-pane-bench-")
    output = os.path.join(scratch, "mixed.txt")
    write_mixed_output(output, options.megabytes)
    warm_up = os.path.join(scratch, "warm-up.txt")
    write_mixed_output(warm_up, options.warm_up_megabytes)
    display, display_processes = run_e2e.start_display()
    world = run_e2e.World(app, display)
    try:
        with open(os.path.join(world.env["HOME"], ".zshrc"), "w") as handle:
            handle.write(f"PROMPT='{PROMPT.replace('%', '%%')}'\n")
        session = world.start_session()
        first = _start(world, session)
        if options.warm_up_megabytes > 0:
            measure_throughput(session, first, warm_up, options.warm_up_megabytes, marker=1234, label="warm-up")
            _run(world, session, "clear")
        throughput = measure_throughput(session, first, output, options.megabytes)
        print(f"pane throughput: {throughput:.1f} MB/s", flush=True)
        _run(world, session, "clear")
        direct = measure_direct(session, first, output, options.megabytes)
        if direct is not None:
            print(f"widget alone: {direct:.1f} MB/s", flush=True)
        _run(world, session, "clear")

        # Twelve sessions: a split beside the first, then ten more tabs; back to the first tab.
        _focus_terminal(world, session)
        palette._key(world, "ctrl+shift+d")
        run_e2e.wait_for(lambda: len(_panes(session)) == 2, 15, "the split")
        flood_pane = _panes(session)[1]
        for _ in range(10):
            _focus_terminal(world, session)
            palette._key(world, "ctrl+shift+t")
            time.sleep(0.3)
        run_e2e.wait_for(lambda: len(palette._ok(session.invoke("get_terminal_sessions"), "sessions")) == 12, 20,
                         "twelve sessions")
        session.run("document.querySelector('[data-testid=\"terminal-tab\"]').click(); return true;")
        run_e2e.wait_for(lambda: _panes(session) == [first, flood_pane], 10, "the first tab again")
        session.run("document.querySelector('[data-session-id=\"' + arguments[0] + '\"]')"
                    ".closest('[data-testid=\"split-container\"]')"
                    ".dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); return true;", first)
        run_e2e.wait_for(lambda: _screen(session, first).strip(), 10, "the prompt")

        idle, idle_transport = measure_echo(world, session, first, options.keys)
        print(f"echo idle: p50 {percentile(idle, 0.5):.1f} ms, p99 {percentile(idle, 0.99):.1f} ms"
              f" (reached the page: p50 {percentile(idle_transport, 0.5):.1f}, p99 {percentile(idle_transport, 0.99):.1f})",
              flush=True)

        session.run("window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'write_to_terminal', args:"
                    " {sessionId: arguments[0], data: 'while :; do cat ' + arguments[1] + '; done\\n'}})); return true;",
                    flood_pane, output)
        time.sleep(2)
        _run(world, session, "clear")
        flood, flood_transport = measure_echo(world, session, first, options.keys)
        print(f"echo during flood: p50 {percentile(flood, 0.5):.1f} ms, p99 {percentile(flood, 0.99):.1f} ms"
              f" (reached the page: p50 {percentile(flood_transport, 0.5):.1f},"
              f" p99 {percentile(flood_transport, 0.99):.1f})", flush=True)
    finally:
        world.close()
        for process in display_processes:
            run_e2e.stop_group(process)
        os.remove(output)
        os.remove(warm_up)
        os.rmdir(scratch)

    native_mbs, native_p50, native_p99 = native_figures(app)
    print()
    print("| measure | pane | native | target |")
    print("|---|---|---|---|")
    print(f"| throughput, {options.megabytes} MB mixed | {throughput:.1f} MB/s | {native_mbs:.1f} MB/s |"
          f" >= {0.25 * native_mbs:.1f} MB/s (25 %) |")
    if direct is not None:
        print(f"| throughput, same bytes into the widget alone | {direct:.1f} MB/s | | |")
    print(f"| echo p50 idle, 12 sessions | {percentile(idle, 0.5):.1f} ms | {native_p50:.2f} ms | |")
    print(f"| echo p99 idle, 12 sessions | {percentile(idle, 0.99):.1f} ms | {native_p99:.2f} ms |"
          f" <= {native_p99 + 16.7:.1f} ms |")
    print(f"| echo p50 during flood | {percentile(flood, 0.5):.1f} ms | | |")
    print(f"| echo p99 during flood | {percentile(flood, 0.99):.1f} ms | {native_p99:.2f} ms |"
          f" <= {native_p99 + 33.3:.1f} ms |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
