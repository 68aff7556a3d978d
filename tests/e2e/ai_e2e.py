"""End-to-end checks of the AI assistant in the real program: a key stored in the world's
gnome-keyring, the Anthropic API played by a loopback server, "@ai" generation and Explain in
the palette. Uses the harness of run_e2e.py, which collects these tests.
"""
import json
import subprocess
import time

from model_server import ModelServer, anthropic_reply
import palette_e2e as palette  # attributes read at run time: the modules import each other
from run_e2e import PALETTE_TITLE, expect_equal, wait_for, window_ids

__all__ = ["test_ai_generates_and_explains_in_the_palette_with_a_stored_key"]

KEY = "sk-ant-e2e-7d1f"
MESSAGES = "/v1/messages"


def _text(session, testid):
    return session.run(f"const e = document.querySelector('[data-testid=\"{testid}\"]'); return e && e.textContent;")


def _click(session, testid):
    expect_equal(session.run(f"const e = document.querySelector('[data-testid=\"{testid}\"]');"
                             "if (!e) return false; e.click(); return true;"), True, f"clicking {testid}")


def _update_settings(session, changes):
    """Stores settings from the main page and tells the other windows, as the settings page does."""
    session.switch_to_page("/index.html")
    palette._ok(session.invoke("update_settings", {"input": changes}), "update_settings")
    palette._ok(session.invoke("host:emit", {"event": "settings-changed", "payload": {}}), "settings-changed")


def _summon(world, session, target, activate=True):
    """The palette over the target, once the previous appearance has hidden itself."""
    if activate:
        target.activate()
    wait_for(lambda: not window_ids(world, PALETTE_TITLE), 10, "the palette to hide")
    time.sleep(0.3)
    palette.xdotool(world.env, "key", "--clearmodifiers", "ctrl+shift+p")
    session.switch_to_page("/palette")
    wait_for(lambda: session.run("return document.hasFocus() &&"
                                 " document.activeElement?.dataset?.testid === 'palette-input';"),
             15, "the palette with its input focused")


def _ask_to_generate(world, session, target, description):
    """A fresh appearance of the palette (out of AI mode), "@ai", the description and Return."""
    _summon(world, session, target)
    palette._type(world, "@ai")
    wait_for(lambda: _text(session, "ai-empty"), 10, "a fresh AI mode")
    palette._type(world, description)
    palette._key(world, "Return")


def test_ai_generates_and_explains_in_the_palette_with_a_stored_key(world):
    server = ModelServer()
    world.closers.append(server.close)
    world.env["TESSARY_ANTHROPIC_BASE_URL"] = server.base_url
    session = world.start_session()
    palette._seed(session, {"title": "Long listing", "command": "ls -la /var/log"})
    _update_settings(session, {"language": "en", "aiLanguage": "en"})
    target = palette.Target(world, world.app)

    # Without a key: the disclosure first, then the core's NO_API_KEY in the user's words.
    _ask_to_generate(world, session, target, "list files")
    wait_for(lambda: _text(session, "ai-disclosure-data") == "list files", 10, "the data disclosure")
    _click(session, "ai-disclosure-confirm")
    error = wait_for(lambda: _text(session, "ai-error"), 15, "the generation error")
    if "No API key configured. Add one in Settings → AI to use AI features." not in error:
        raise AssertionError(f"unexpected error: {error!r}")
    expect_equal(server.requests, [], "requests sent without a key")

    # A key stored through the command lands in the keyring; the next try reaches the mock.
    session.switch_to_page("/index.html")
    palette._ok(session.invoke("byok_set_key", {"provider": "anthropic", "key": f"  {KEY} "}), "byok_set_key")
    expect_equal(palette._ok(session.invoke("byok_key_status"), "byok_key_status"), {"anthropic": True, "openai": False},
                 "key status")
    stored = subprocess.run(["secret-tool", "lookup", "service", "Tessary", "account", "anthropic-api-key"],
                            env=world.env, capture_output=True, text=True, timeout=10)
    expect_equal(stored.stdout, KEY, "the key in the keyring, as another client reads it")
    _update_settings(session, {"aiShowDataDisclosure": False})
    server.enqueue(MESSAGES, 200, anthropic_reply(json.dumps({"command": "ls -la", "explanation": "Lists files"})))
    _ask_to_generate(world, session, target, "list files")
    wait_for(lambda: _text(session, "ai-command") == "ls -la", 15, "the generated command")
    (request,) = server.requests_to(MESSAGES)
    headers = dict(request["headers"])
    expect_equal(headers.get("x-api-key"), KEY, "the key sent")
    expect_equal(headers.get("anthropic-version"), "2023-06-01", "the API version")
    body = json.loads(request["body"])
    expect_equal((body["model"], body["max_tokens"], body["temperature"]), ("claude-haiku-4-5-20251001", 1024, 0.3),
                 "model, tokens, temperature")
    if not body["messages"][0]["content"].startswith("Generate a command for: list files\n"):
        raise AssertionError(f"unexpected prompt: {body['messages'][0]['content']!r}")
    # Return again copies the command; the palette hides and the user pastes it.
    palette._key(world, "Return")
    target.activate()
    palette._key(world, "ctrl+v")
    expect_equal(target.next_paste(), "ls -la", "the generated command on the clipboard")

    # Explain on a snippet from the action panel shows the breakdown.
    server.enqueue(MESSAGES, 200, anthropic_reply(json.dumps({
        "explanation": "Lists the log folder in long form",
        "breakdown": [{"part": "ls", "meaning": "list"}, {"part": "-la", "meaning": "all, long"}]})))
    # The target still has the focus from the paste.
    _summon(world, session, target, activate=False)
    palette._type(world, "long listing")
    wait_for(lambda: session.run("return document.querySelectorAll('.palette__row').length;") == 1, 10,
             "the snippet in the list")
    palette._key(world, "ctrl+k", "Down", "Down", "Down", "Down", "Down", "Return")
    wait_for(lambda: _text(session, "ai-explanation") == "Lists the log folder in long form", 15, "the explanation")
    expect_equal(_text(session, "ai-breakdown"), "lslist-laall, long", "the breakdown")
    explain = json.loads(server.requests_to(MESSAGES)[-1]["body"])
    if not explain["messages"][0]["content"].startswith("Explain this command: ls -la /var/log\n"):
        raise AssertionError(f"unexpected prompt: {explain['messages'][0]['content']!r}")
