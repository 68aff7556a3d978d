"""End-to-end check of the agent session commands from the main window's page through the real
bridge, on a Claude Code history written into the test's HOME before the program starts.

Collected by run_e2e.py with `from agents_e2e import *`.
"""
import json
import os

from run_e2e import expect_equal, wait_for


def _write_claude_log(home, folder, name, session_id, started, ended, tokens):
    lines = [
        {"type": "user", "sessionId": session_id, "cwd": "/work/app", "timestamp": started,
         "message": {"role": "user", "content": "Summarise the build"}},
        {"type": "assistant", "sessionId": session_id, "timestamp": ended, "requestId": "r-" + session_id,
         "message": {"id": "m-" + session_id, "role": "assistant", "model": "claude-sonnet-4",
                     "content": [{"type": "text", "text": "Done"}],
                     "usage": {"input_tokens": tokens[0], "output_tokens": tokens[1],
                               "cache_read_input_tokens": tokens[2], "cache_creation_input_tokens": 0}}},
    ]
    path = os.path.join(home, ".claude", "projects", folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as log:
        log.write("".join(json.dumps(line) + "\n" for line in lines))
    return path


def test_agent_sessions_usage_summary_and_list_reach_the_page(world):
    home = world.env["HOME"]
    older = _write_claude_log(home, "-work-app", "s-old.jsonl", "s-old", "2025-03-01T23:30:00Z",
                              "2025-03-01T23:40:00Z", (100, 10, 1000))
    newer = _write_claude_log(home, "-work-app", "s-new.jsonl", "s-new", "2025-03-02T00:10:00Z",
                              "2025-03-02T00:20:00Z", (200, 20, 2000))
    session = world.start_session()
    session.switch_to_page("/index.html")

    reply = wait_for(lambda: session.invoke("get_agent_usage_summary", {"sinceDays": None, "projectPath": None}),
                     20, "the usage summary")
    expect_equal(reply.get("ok"), True, f"get_agent_usage_summary: {reply}")
    stats = reply["value"]
    expect_equal([stats["totalSessions"], stats["totalMessages"], stats["totalInputTokens"],
                  stats["totalOutputTokens"], stats["totalCacheReadTokens"]],
                 [2, 4, 300, 30, 3000], "the summary's totals")
    expect_equal([(day["date"], day["tokens"]) for day in stats["dailyActivity"]],
                 [("2025-03-01", 110), ("2025-03-02", 220)], "one UTC day per session")
    expect_equal([(m["model"], m["totalTokens"], m["sessionCount"]) for m in stats["modelUsage"]],
                 [("claude-sonnet-4", 3330, 2)], "the model's totals")

    listed = session.invoke("scan_agent_sessions", {"limit": 5})
    expect_equal(listed.get("ok"), True, f"scan_agent_sessions: {listed}")
    expect_equal([(s["id"], s["agentType"], s["sessionFile"]) for s in listed["value"]],
                 [("s-new", "claude-code", newer), ("s-old", "claude-code", older)], "the sessions, newest first")

    refused = session.invoke("get_enriched_session_detail", {"sessionFile": "/etc/passwd"})
    expect_equal(refused, {"ok": False, "error": "Not a Claude Code session log: /etc/passwd"},
                 "a locator outside every agent's folder")
