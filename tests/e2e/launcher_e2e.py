"""End-to-end checks of the agent launcher, the channel setup and panel, and the agent status bar in
one start of the real program with real zsh sessions. `claude` is a small program on PATH that
records its arguments and environment (the real CLI needs an account); `bun` is the real one of the
test peers. The keys typed into the launcher must reach the agent and nothing else: not the zsh
history (the test HOME's .zshrc appends every line at once), not the pane, not the settings row.

Collected by run_e2e.py with `from launcher_e2e import *`.
"""
import json
import os
import signal
import sqlite3
import subprocess
import time

from run_e2e import expect_equal, wait_for
from terminal_e2e import _choose_new, _panes, _screen, _screenshot, _start, _toasts

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PEERS_BIN = os.path.join(REPO, "tests", "peers", "node_modules", ".bin")
SECRET = "sk-ant-e2e-launch 'quoted' $notvar"

FAKE_CLAUDE = """#!/bin/sh
if [ "$1" = "--version" ]; then echo "2.1.90 (Claude Code)"; exit 0; fi
{ printf 'ARGS:%s\\n' "$*"; printf 'KEY:%s\\n' "$ANTHROPIC_API_KEY"; printf 'SESSION:%s\\n' "$TESSARY_SESSION"; } >> "$HOME/claude-calls.log"
sleep 600
"""


def _click(session, selector):
    wait_for(lambda: session.run("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                                 selector), 15, f"{selector} to click")


def _type(session, selector, text):
    element = session.command("POST", "/element", {"using": "css selector", "value": selector})
    element_id = next(iter(element.values()))
    session.command("POST", f"/element/{element_id}/clear", {})
    session.command("POST", f"/element/{element_id}/value", {"text": text})


def _text(session, selector):
    return session.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)


def _calls(home):
    path = os.path.join(home, "claude-calls.log")
    if not os.path.exists(path):
        return []
    with open(path) as handle:
        return handle.read().splitlines()


def _setting(session, key):
    """The stored setting, as the core reads it back."""
    return session.invoke("get_settings")["value"][key]


def _write_claude_log(home, cwd):
    """A Claude Code session log for the folder the agent runs in."""
    now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
    lines = [
        {"type": "user", "sessionId": "e2e-1", "cwd": cwd, "timestamp": now,
         "message": {"role": "user", "content": "Fix the build"}},
        {"type": "assistant", "sessionId": "e2e-1", "cwd": cwd, "timestamp": now, "requestId": "r-1",
         "message": {"id": "m-1", "role": "assistant", "model": "claude-sonnet-4-20250514",
                     "content": [{"type": "text", "text": "Done"}],
                     "usage": {"input_tokens": 15000, "output_tokens": 2500,
                               "cache_read_input_tokens": 0, "cache_creation_input_tokens": 0}}},
    ]
    folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-"))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "e2e-1.jsonl"), "w") as handle:
        handle.write("".join(json.dumps(line) + "\n" for line in lines))


def test_agent_launcher_channel_and_status_bar(world):
    home = world.env["HOME"]
    bin_dir = os.path.join(world.root, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "claude"), "w") as handle:
        handle.write(FAKE_CLAUDE)
    os.chmod(os.path.join(bin_dir, "claude"), 0o755)
    world.env["PATH"] = f"{bin_dir}:{PEERS_BIN}:{world.env['PATH']}"
    project = os.path.join(home, "proj")
    os.makedirs(project)
    history = os.path.join(home, ".zsh_history")
    with open(os.path.join(home, ".zshrc"), "w") as handle:
        handle.write(f"PROMPT='%% '\nHISTFILE={history}\nHISTSIZE=1000\nSAVEHIST=1000\nsetopt INC_APPEND_HISTORY\n")
    _write_claude_log(home, project)
    session = world.start_session()
    _start(world, session)

    # Launch Claude Code with a secret variable, saving the configuration.
    _choose_new(session, "Launch Agent")
    wait_for(lambda: _text(session, "[data-testid='agent-launcher']"), 10, "the launcher")
    _click(session, "[data-testid='launcher-agent-claude-code']")
    _type(session, "[data-testid='launcher-cwd']", project)
    _type(session, "[data-testid='launcher-env-name-0']", "ANTHROPIC_API_KEY")
    _type(session, "[data-testid='launcher-env-value-0']", SECRET)
    _click(session, "[data-testid='launcher-save']")
    _type(session, "[data-testid='launcher-name']", "E2E Claude")
    _screenshot(session, "launcher-en-dark")
    _click(session, "[data-testid='launcher-launch']")
    wait_for(lambda: f"KEY:{SECRET}" in _calls(home), 30, "the agent started with the key in its environment")
    launched = _panes(session)[-1]
    expect_equal(_calls(home)[0], "ARGS:", "the agent's arguments (the Default preset)")

    # The key is nowhere but in the agent and the keyring.
    time.sleep(1)
    with open(history, errors="replace") as handle:
        recorded = handle.read()
    if "claude" not in recorded or SECRET in recorded or "sk-ant-e2e" in recorded:
        raise AssertionError(f"the zsh history: {recorded!r}")
    if "sk-ant-e2e" in _screen(session, launched):
        raise AssertionError("the key is in the pane")
    stored = json.loads(_setting(session, "agentLaunchConfigs"))
    expect_equal([(c["name"], c["envVars"]) for c in stored], [("E2E Claude", {"ANTHROPIC_API_KEY": ""})], "the settings row")
    keyring = subprocess.run(["secret-tool", "lookup", "service", "Tessary", "account", f"agent-launch-config:{stored[0]['id']}"],
                             env=world.env, capture_output=True, text=True, timeout=20).stdout
    expect_equal(json.loads(keyring), {"ANTHROPIC_API_KEY": SECRET}, "the keyring item")
    expect_equal(_setting(session, "lastUsedAgentType"), "claude-code", "the last used agent")

    # The pane's status bar: the agent, its model, tokens and cost from the log; no bridge yet.
    bar = f"[data-testid='agent-bar-{launched}']"
    wait_for(lambda: "$" in (_text(session, bar) or ""), 40, "the agent's cost in its bar")
    shown = _text(session, bar)
    for part in ("Claude Code", "sonnet-4", "17.5K tok", "ctx: Setup"):
        if part not in shown:
            raise AssertionError(f"{part!r} not in the bar: {shown!r}")
    _screenshot(session, "agent-bar-en-dark")

    # Relaunch from the menu: the key comes back from the keyring.
    _choose_new(session, "🤖 E2E Claude")
    wait_for(lambda: _calls(home).count(f"KEY:{SECRET}") == 2, 30, "the second agent with the key")

    # With the keyring stopped, saving shows the error and stores nothing.
    keyring_daemon = world.processes[0]
    os.killpg(keyring_daemon.pid, signal.SIGSTOP)
    world.closers.append(lambda: os.killpg(keyring_daemon.pid, signal.SIGCONT))
    _choose_new(session, "Launch Agent")
    _type(session, "[data-testid='launcher-name']", "Never stored")
    _click(session, "[data-testid='launcher-launch']")
    wait_for(lambda: (_text(session, "[data-testid='agent-launcher'] [role='alert']") or "").startswith(
        "Failed to save configuration: "), 90, "the failed save")
    _screenshot(session, "launcher-en-dark-keyring-stopped")
    expect_equal(len(json.loads(_setting(session, "agentLaunchConfigs"))), 1, "saved configurations")
    os.killpg(keyring_daemon.pid, signal.SIGCONT)
    session.run("document.querySelector('[data-testid=\"agent-launcher\"] .launcher__close').click(); return true;")

    # Channel setup: not ready, a failing install, then install, ready, and two workers.
    blocker = os.path.join(home, ".local", "share", "tessary")
    os.makedirs(os.path.dirname(blocker), exist_ok=True)
    with open(blocker, "w") as handle:
        handle.write("in the way")
    _choose_new(session, "Channel Layout...")
    wait_for(lambda: _text(session, "[data-testid='channel-install']"), 30, "the install button")
    expect_equal(_text(session, ".settings-dialog__title"), "Channel Setup", "the title")
    _click(session, "[data-testid='channel-install']")
    wait_for(lambda: (_text(session, ".channel-setup__error") or "").startswith("Failed to create target dir"), 30,
             "the failed install in its red box")
    _screenshot(session, "channel-setup-en-dark-failed")
    os.remove(blocker)
    _click(session, "[data-testid='channel-install']")
    wait_for(lambda: _text(session, ".settings-dialog__title") == "Channel Layout", 180, "the channel ready")
    _type(session, "[data-testid='channel-cwd']", project)
    _type(session, "[data-testid='channel-role-supervisor']", "Lead; don't merge")
    _screenshot(session, "channel-setup-en-dark-ready")
    _click(session, "[data-testid='channel-create']")
    wait_for(lambda: sum(1 for line in _calls(home) if line.startswith("SESSION:") and line != "SESSION:") == 3, 40,
             "three channel agents started")
    names = [line[len("SESSION:"):] for line in _calls(home) if line.startswith("SESSION:") and line != "SESSION:"]
    args = [line for line in _calls(home) if "server:tessary-channel" in line]
    expect_equal(len(args), 3, "the channel flag on every line")
    if not (names[0].startswith("supervisor-") and all(name.startswith("worker-") for name in names[1:])):
        raise AssertionError(f"the channel names: {names}")

    # The panel lists the agents the channel server writes to its tables.
    now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
    with sqlite3.connect(world.database()) as db:
        db.execute("CREATE TABLE IF NOT EXISTS agent_sessions (name TEXT PRIMARY KEY, role TEXT NOT NULL, role_description TEXT,"
                   " pid INTEGER, cwd TEXT, status TEXT NOT NULL DEFAULT 'active', started_at TEXT NOT NULL,"
                   " last_heartbeat TEXT NOT NULL)")
        db.execute("CREATE TABLE IF NOT EXISTS agent_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, to_session TEXT NOT NULL,"
                   " from_session TEXT NOT NULL, content TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending',"
                   " created_at TEXT NOT NULL DEFAULT (datetime('now')))")
        for index, name in enumerate(names):
            db.execute("INSERT INTO agent_sessions (name, role, role_description, cwd, started_at, last_heartbeat)"
                       " VALUES (?, ?, ?, ?, ?, ?)", (name, "supervisor" if index == 0 else "worker",
                                                       "Lead; don't merge" if index == 0 else None, project, f"{now}{index}", now))
        db.execute("INSERT INTO agent_messages (to_session, from_session, content) VALUES (?, ?, ?)",
                   (names[1], names[0], "write the tests"))
    session.run("document.querySelector('.side-panels__rail [aria-label=\"Channel\"]').click(); return true;")
    wait_for(lambda: session.run("return document.querySelectorAll('[data-testid=\"channel-agent\"]').length;") == 3, 20,
             "three agents in the channel panel")
    rows = session.run("return [...document.querySelectorAll('[data-testid=\"channel-agent\"]')].map((e) => e.textContent);")
    if names[0] not in rows[0] or f"{names[0]}: write the tests" not in rows[1]:
        raise AssertionError(f"the panel rows: {rows}")
    _screenshot(session, "channel-panel-en-dark")

    # Beyond twelve sessions a launch says so.
    for _ in range(12 - len(session.invoke("get_terminal_sessions")["value"])):
        session.invoke("create_terminal_session", {"shell": "/bin/sh"})
    _choose_new(session, "🤖 E2E Claude")
    wait_for(lambda: any("Maximum 12 terminal sessions reached" in text for text in _toasts(session)), 30,
             "the limit toast")
