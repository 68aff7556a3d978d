"""End-to-end checks of the workspace's agent panels through the real window: the sessions panel
and dashboard on small Claude Code and Codex CLI histories in the test HOME, the spec panel with a
stand-in `claude` that plays both the agent in a pane (bracketed paste on, its input recorded) and
the verifier, and the companion that walks while that agent runs.

Collected by run_e2e.py with `from agent_panels_e2e import *`.
"""
import datetime
import json
import os
import re
import sqlite3
import time

import palette_e2e as palette
from run_e2e import expect_equal, stop_group, wait_for
from library_e2e import switch_to_main
from terminal_e2e import _panes, _run, _screen, _screenshot, _start, _toasts, _wait_text

DAY = 86400


def _iso(seconds_ago):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds_ago)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def _claude_log(home, cwd, session_id, ago, model, tokens, prompt):
    folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-"))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, session_id + ".jsonl")
    lines = [
        {"type": "user", "sessionId": session_id, "cwd": cwd, "timestamp": _iso(ago),
         "message": {"role": "user", "content": prompt}},
        {"type": "assistant", "sessionId": session_id, "cwd": cwd, "timestamp": _iso(ago - 60),
         "requestId": "r-" + session_id,
         "message": {"id": "m-" + session_id, "role": "assistant", "model": model,
                     "content": [{"type": "text", "text": "Done"}],
                     "usage": {"input_tokens": tokens, "output_tokens": tokens // 10,
                               "cache_read_input_tokens": 0, "cache_creation_input_tokens": 0}}},
    ]
    with open(path, "w") as log:
        log.write("".join(json.dumps(line) + "\n" for line in lines))
    return path


def _codex_log(home, cwd, session_id, ago):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=ago)
    folder = os.path.join(home, ".codex", "sessions", moment.strftime("%Y/%m/%d"))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"rollout-{moment.strftime('%Y-%m-%dT%H-%M-%S')}-{session_id}.jsonl")
    lines = [
        {"timestamp": _iso(ago), "type": "session_meta", "payload": {"id": session_id, "cwd": cwd, "timestamp": _iso(ago)}},
        {"timestamp": _iso(ago), "type": "response_item",
         "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Port the parser"}]}},
    ]
    with open(path, "w") as log:
        log.write("".join(json.dumps(line) + "\n" for line in lines))
    # Codex CLI lists its threads in its state database.
    with sqlite3.connect(os.path.join(home, ".codex", "state_6.sqlite")) as db:
        db.execute("CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER,"
                   " updated_at INTEGER, source TEXT, model_provider TEXT, cwd TEXT, title TEXT, sandbox_policy TEXT,"
                   " tokens_used INTEGER, archived INTEGER DEFAULT 0, git_sha TEXT, git_branch TEXT, cli_version TEXT,"
                   " first_user_message TEXT)")
        started = int(moment.timestamp())
        db.execute("INSERT INTO threads (id, rollout_path, created_at, updated_at, model_provider, cwd,"
                   " tokens_used, first_user_message, cli_version) VALUES (?, ?, ?, ?, 'openai', ?, 0, ?, '0.40.0')",
                   (session_id, path, started, started + 60, cwd, "Port the parser"))
    return path


def _click(session, selector, text=None):
    script = ("const all = [...document.querySelectorAll(arguments[0])];"
              "const e = arguments[1] === null ? all[0] : all.find((x) => x.textContent.trim() === arguments[1]"
              " || x.getAttribute('aria-label') === arguments[1]);"
              "if (!e || e.disabled) return false; e.click(); return true;")
    wait_for(lambda: session.run(script, selector, text), 20, f"{selector} {text or ''}")


def _texts(session, selector):
    return session.run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());", selector) or []


def _open_panel(session, name):
    _click(session, ".side-panels__rail button", name)


def _set_field(session, selector, value):
    session.run("const e = document.querySelector(arguments[0]);"
                "const proto = e.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
                "Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, arguments[1]);"
                "e.dispatchEvent(new Event('input', {bubbles: true})); return true;", selector, value)


def _restart(world, session):
    """Ends the driver and the program it started (one process group), then starts it again."""
    stop_group(session.driver)
    world.session = None
    wait_for(lambda: not world.exists("^Tessary$"), 20, "the program to end")
    session = world.start_session()
    switch_to_main(session)
    return session


def test_sessions_panel_and_dashboard_on_real_histories(world):
    home = world.env["HOME"]
    shop, blog = os.path.join(world.root, "work", "shop"), os.path.join(world.root, "work", "blog")
    os.makedirs(shop)
    os.makedirs(blog)
    _claude_log(home, shop, "shop-old", 20 * DAY, "claude-opus-4-1-20250805", 900_000, "Plan the checkout")
    _claude_log(home, shop, "shop-new", 2 * DAY, "claude-sonnet-4-5-20250929", 50_000, "Add the cart page")
    _claude_log(home, blog, "blog-1", 3 * DAY, "claude-sonnet-4-5-20250929", 20_000, "Write the RSS feed")
    _codex_log(home, blog, "0199a-codex", 4 * DAY)
    bin_dir = os.path.join(world.root, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "claude"), "w") as fake:
        fake.write("#!/bin/sh\necho \"resumed-with: $*\"\nsleep 60\n")
    os.chmod(os.path.join(bin_dir, "claude"), 0o755)
    world.env["PATH"] = bin_dir + ":" + world.env["PATH"]
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")

    session = world.start_session()
    _start(world, session)
    _open_panel(session, "Sessions")
    wait_for(lambda: set(_texts(session, ".sessions-group__label")) == {"shop", "blog"}, 30, "two project groups")
    expect_equal(_texts(session, ".sessions-group[aria-label='shop'] .session-row__title"),
                 ["Add the cart page", "Plan the checkout"], "the shop's sessions, newest first")
    blog_titles = _texts(session, ".sessions-group[aria-label='blog'] .session-row__title")
    expect_equal(sorted(blog_titles), sorted(["Write the RSS feed", "Port the parser"]), "both agents' sessions in blog")
    _screenshot(session, "sessions-en-dark")

    # Naming a session survives a restart.
    _click(session, ".session-row__main", None)
    _click(session, "button", "Rename session")
    _set_field(session, ".session-detail__name input", "Cart work")
    palette._key(world, "Return")
    session.run("document.querySelector('.session-detail__name input')?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;")
    wait_for(lambda: "Cart work" in _texts(session, ".session-detail__named"), 10, "the new name")
    _screenshot(session, "sessions-en-dark-detail")

    # Resume in a new tab types the resume line there.
    before = session.run("return document.querySelectorAll('[data-testid=\"terminal-tab\"]').length;")
    _click(session, "button", "New Tab")
    wait_for(lambda: session.run("return document.querySelectorAll('[data-testid=\"terminal-tab\"]').length;") == before + 1,
             20, "a new tab")
    pane = _panes(session)[0]
    _wait_text(session, pane, "resumed-with: --resume shop-new", 30, "the resume line ran in the new tab")
    if f"cd '{shop}' && claude --resume shop-new" not in _screen(session, pane).replace("\n", ""):
        raise AssertionError(f"resume line not typed: {_screen(session, pane)[-300:]!r}")

    # The dashboard: one bar group per model; 7D leaves out the 20-day-old session.
    _click(session, "[role='tab']", "Dashboard")
    try:
        wait_for(lambda: len(_texts(session, "[data-testid='model-cost']")) == 3, 30, "three models over 30 days")
    except AssertionError:
        _screenshot(session, "sessions-en-dark-dashboard-failed")
        raise AssertionError(f"dashboard: {_texts(session, '.dashboard')!r}") from None
    ticks = _texts(session, "section[aria-label='Token Usage by Model'] svg text[orientation='bottom']")
    # The Codex CLI thread names no model.
    expect_equal(sorted(ticks), ["opus-4-1", "sonnet-4-5", "unknown"], "one bar per model, labelled short")
    _click(session, ".dashboard__period", "7D")
    wait_for(lambda: [re.split(r"<?\$", t)[0] for t in _texts(session, "[data-testid='model-cost']")] == ["sonnet-4-5", "unknown"], 30,
             "only the last seven days")
    _click(session, ".dashboard__period", "All")
    wait_for(lambda: len(_texts(session, "[data-testid='model-cost']")) == 3, 30, "everything again")
    _screenshot(session, "sessions-en-dark-dashboard")
    refused = session.run("return (window.__cspViolations || []).length;")
    expect_equal(refused in (0, None), True, "no content-security refusals")

    # A vanished log shows the failure in the detail.
    os.remove(os.path.join(home, ".claude", "projects", blog.replace("/", "-"), "blog-1.jsonl"))
    _click(session, "[role='tab']", "Sessions")
    wait_for(lambda: session.run("const c = [...document.querySelectorAll('.session-chip__main')]"
                                 ".find((e) => e.textContent.includes('Write the RSS feed')); if (!c) return false;"
                                 "c.click(); return true;"), 20, "the blog session's chip")
    wait_for(lambda: "Failed to load detail" in _texts(session, ".sessions-error"), 20, "the failed detail")
    _screenshot(session, "sessions-en-dark-failed-detail")

    # The name is still there after a restart.
    session = _restart(world, session)
    _open_panel(session, "Sessions")
    wait_for(lambda: "Cart work" in _texts(session, ".session-row__title"), 30, "the name after a restart")


AGENT = r'''#!/usr/bin/env python3
import json, os, sys, time
home = os.environ["HOME"]
if len(sys.argv) > 1 and sys.argv[1] == "-p":
    prompt = sys.stdin.read()
    with open(os.path.join(home, "verifier-prompt"), "w") as out:
        out.write(prompt)
    if os.path.exists(os.path.join(home, "verifier-fails")):
        sys.stderr.write("verifier crashed")
        sys.exit(3)
    verdict = {"summary_title": "Greeting", "overall_score": 55, "items": [
        {"spec_item": "Prints hello", "status": "met", "evidence": "seen in output", "evidence_source": "conversation"},
        {"spec_item": "Handles names", "status": "unmet", "evidence": "no argument parsing", "evidence_source": "diff"}],
        "extras": []}
    print(json.dumps({"type": "result", "result": "```json\n" + json.dumps(verdict) + "\n```"}))
    sys.exit(0)
import termios, tty
cwd = os.getcwd()
folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-"))
os.makedirs(folder, exist_ok=True)
stamp = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
with open(os.path.join(folder, "live-1.jsonl"), "w") as log:
    log.write(json.dumps({"type": "user", "sessionId": "live-1", "cwd": cwd, "timestamp": stamp,
                          "message": {"role": "user", "content": "hello"}}) + "\n")
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
os.write(1, b"\x1b[?2004hagent ready\r\n")
record = os.path.join(home, "agent-input")
try:
    while True:
        data = os.read(fd, 65536)
        if not data or b"\x03" in data:
            break
        with open(record, "ab") as out:
            out.write(data)
        if data.endswith(b"\r"):
            # Works on it (well past the busy mark, away from the typing), then waits.
            time.sleep(1)
            for step in range(60):
                os.write(1, b"working on step %d of the spec ..........................\r\n" % step)
finally:
    os.write(1, b"\x1b[?2004l")
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
'''


def test_spec_panel_sends_verifies_and_the_companion_walks(world):
    home = world.env["HOME"]
    bin_dir = os.path.join(world.root, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "claude"), "w") as fake:
        fake.write(AGENT)
    os.chmod(os.path.join(bin_dir, "claude"), 0o755)
    world.env["PATH"] = bin_dir + ":" + world.env["PATH"]
    for profile in (".zprofile", ".bash_profile", ".profile"):
        with open(os.path.join(home, profile), "w") as handle:
            handle.write(f"export PATH=\"{bin_dir}:$PATH\"\n")
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write("PROMPT='%% '\n")
    project = os.path.join(world.root, "greeter")
    os.makedirs(project)

    session = world.start_session()
    palette._ok(session.invoke("update_settings", {"input": {"buddyConfig": json.dumps(
        {"enabled": True, "name": "Pip", "species": "goose", "eyewear": "sunglasses"})}}), "buddy config")
    _start(world, session)
    _open_panel(session, "Spec")
    wait_for(lambda: session.run("return !!document.querySelector('.spec-panel__editor');"), 20, "the spec editor")

    # A blank spec is refused when the timer saves.
    _set_field(session, ".spec-panel__editor", "x")
    _set_field(session, ".spec-panel__editor", "   ")
    wait_for(lambda: "Spec content cannot be empty" in _toasts(session), 10, "the blank-spec error")

    # A spec is saved two seconds after typing; without an agent it cannot be sent.
    spec_text = "## Greeting\n- Prints hello\n- Handles names"
    _set_field(session, ".spec-panel__editor", spec_text)
    wait_for(lambda: "Saved" in _texts(session, ".spec-panel__saved"), 15, "the autosave")
    send_disabled = "return [...document.querySelectorAll('.spec-panel button')].find((b) => b.textContent === 'Send spec to agent')?.disabled;"
    expect_equal(session.run(send_disabled), True, "Send without an agent")
    _screenshot(session, "spec-en-dark")

    # The agent runs in the pane: the companion comes out and the spec goes in as one paste + Enter.
    _run(world, session, f"cd {project} && claude")
    pane = _panes(session)[0]
    _wait_text(session, pane, "agent ready", 20, "the stand-in agent")
    wait_for(lambda: session.run(send_disabled) is False, 40, "Send enabled once the agent is detected")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"companion\"]');"), 20, "the companion")
    _screenshot(session, "companion-en-dark")
    _click(session, ".spec-panel button", "Send spec to agent")
    record = os.path.join(home, "agent-input")
    wait_for(lambda: os.path.exists(record) and open(record, "rb").read().endswith(b"\r"), 15, "the agent's input")
    time.sleep(0.5)
    data = open(record, "rb").read()
    expect_equal((data.count(b"\x1b[200~"), data.count(b"\x1b[201~")), (1, 1), "exactly one bracketed paste")
    expect_equal(data.split(b"\x1b[201~")[1], b"\r", "one Enter after the paste")
    if b"Please implement the following spec:" not in data or b"Handles names" not in data:
        raise AssertionError(f"the spec did not arrive: {data!r}")

    # Verification: the stand-in verifier's verdict shows items once the agent idles with its log known.
    try:
        wait_for(lambda: session.run("return [...document.querySelectorAll('.spec-panel button')].some((b) => b.textContent === 'Verify against spec');"),
                 60, "Verify offered once the agent is idle and its log is known")
    except AssertionError:
        _screenshot(session, "spec-en-dark-no-verify")
        raise AssertionError(f"no Verify: {_texts(session, '.spec-panel')!r} {_texts(session, '[data-testid=terminal-tab]')!r}") from None
    _click(session, ".spec-panel button", "Verify against spec")
    wait_for(lambda: _texts(session, ".spec-item__text") == ["Handles names", "Prints hello"], 60, "the report")
    wait_for(lambda: "Verification complete: 55/100" in _toasts(session), 10, "the success toast")
    # An override survives a restart.
    _click(session, ".spec-item--unmet .spec-item__icon", None)
    wait_for(lambda: session.run("return document.querySelector('.spec-item[data-status=\"partial\"]') !== null;"), 10,
             "the override")
    _screenshot(session, "spec-en-dark-report")

    # A verifier that fails shows its text.
    open(os.path.join(home, "verifier-fails"), "w").close()
    _click(session, ".spec-panel button", "Re-verify")
    wait_for(lambda: any(t.startswith("Verification failed: ") and "verifier crashed" in t for t in _toasts(session)),
             60, "the verifier's failure")

    # The agent leaves: the companion follows about three seconds later.
    palette._key(world, "ctrl+c")
    wait_for(lambda: not session.run("return !!document.querySelector('[data-testid=\"companion\"]');"), 40,
             "the companion gone after the agent")

    with sqlite3.connect(world.database()) as db:
        spec_id = db.execute("SELECT spec_id FROM verifications ORDER BY created_at DESC LIMIT 1").fetchone()[0]
    session = _restart(world, session)
    verification = palette._ok(session.invoke("get_verification_by_spec", {"specId": spec_id}), "verification")
    expect_equal(json.loads(verification["statusOverrides"] or "{}"), {"1": "partial"}, "the override after a restart")
