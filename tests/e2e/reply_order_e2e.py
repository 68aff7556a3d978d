"""Replies carry each record's keys in the record's own field order through the page bridge's text
replies (what the front end asks for): one record of each family, made by the real commands on a
fresh data folder and a Claude Code history in the test's HOME. Object replies carry the same keys
(WebKit's copy of an object to the page does not keep the order of its keys).

Collected by run_e2e.py with `from reply_order_e2e import *`.
"""
import json
import os

from run_e2e import expect_equal, wait_for

SETTINGS_KEYS = [
    "defaultAction", "startMinimized", "language", "theme", "palettePosition", "windowOpacity",
    "hotkeyOpenPalette", "hotkeyOpenLibrary", "aiLanguage", "aiEnabled", "aiShowDataDisclosure", "aiProvider",
    "aiModel", "syncSensitiveMode", "paletteAlwaysShowFilter", "trayClickAction", "paletteFontScale",
    "libraryFontScale", "paletteWindowScale", "onboardingComplete", "terminalShell", "terminalFontSize",
    "agentTrackingEnabled", "agentClaudeCodePath", "agentIdleNotification", "agentSystemNotification",
    "agentSoundAlert", "agentSoundType", "agentNotifyOnlyBackground", "usageResetNotification", "meterShowContext",
    "meterShowFiveHour", "meterShowSevenDay", "meterShowCopilotRequests", "layoutPresets", "channelRoleTemplates",
    "agentLaunchConfigs", "lastUsedAgentType", "commandNotificationEnabled", "commandNotificationThreshold",
    "updateChannel", "telemetryEnabled", "buddyConfig"]
SNIPPET_KEYS = ["id", "title", "command", "folderId", "notes", "isPinned", "variables", "createdAt", "updatedAt",
                "tagIds"]
SCHEDULE_KEYS = [
    "id", "name", "command", "snippetId", "workingDirectory", "cronExpression", "isEnabled", "timeoutSeconds",
    "requireConfirm", "envVars", "retryCount", "retryIntervalSeconds", "notifyOnSuccess", "notifyOnFailure",
    "ownerId", "createdAt", "updatedAt", "lastRunAt", "nextRunAt", "lastStatus", "timezone", "onSuccessScheduleId",
    "onFailureScheduleId", "conditionCommand", "conditionTimeoutSeconds", "flowGroupId", "flowX", "flowY",
    "failurePattern", "failurePatternIsRegex", "timeoutMode", "idleTimeoutSeconds", "longRunMultiplier"]
EXECUTION_KEYS = ["id", "scheduleId", "startedAt", "finishedAt", "durationMs", "exitCode", "stdout", "stderr",
                  "status", "attempt", "triggerSource", "parentExecutionId", "chainDepth", "conditionOutput"]
FLOW_GROUP_KEYS = ["id", "name", "ownerId", "createdAt"]
TERMINAL_SESSION_KEYS = ["id", "name", "shell", "workingDirectory", "status", "createdAt", "shellPid"]
AGENT_SESSION_KEYS = [
    "id", "agentType", "projectPath", "projectName", "sessionFile", "modelName", "totalInputTokens",
    "totalOutputTokens", "totalCacheReadTokens", "totalCacheCreationTokens", "estimatedCostUsd", "messageCount",
    "startedAt", "endedAt", "version", "gitBranch", "summary", "firstPrompt", "lastPrompt", "isSidechain"]
COMPANION_KEYS = ["name", "species", "rarity", "shiny", "detected"]
UNCLAIMED_KEYS = ["snippets", "folders", "tags"]

# Posts one call as the front end does (one JSON text) and hands back the reply as JSON text: the
# text reply as it came, or the object reply written out by the page (which keeps its key order).
CALL = """
const [cmd, args, asText, done] = arguments;
const call = JSON.stringify(asText ? {cmd, args, replyAs: 'text'} : {cmd, args});
window.webkit.messageHandlers.tessary.postMessage(call)
  .then((reply) => done(typeof reply === 'string' ? reply : JSON.stringify(reply)), (e) => done(String(e)));
"""


def _keys_in_order(text):
    """The envelope's value, with every object as a list of its (key, value) pairs."""
    envelope = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    envelope = dict(envelope)
    if envelope.get("ok") is not True:
        raise AssertionError(f"unexpected reply {text[:300]}")
    return envelope["value"]


def _record_keys(session, cmd, args, as_text, pick=lambda value: value):
    value = pick(_keys_in_order(session.run_async(CALL, cmd, args, as_text)))
    return [key for key, _ in value]


def _write_claude_history(home):
    lines = [
        {"type": "user", "sessionId": "s-1", "cwd": "/work/app", "timestamp": "2025-03-01T10:00:00Z",
         "message": {"role": "user", "content": "Summarise the build"}},
        {"type": "assistant", "sessionId": "s-1", "timestamp": "2025-03-01T10:01:00Z", "requestId": "r-1",
         "message": {"id": "m-1", "role": "assistant", "model": "claude-sonnet-4",
                     "content": [{"type": "text", "text": "Done"}],
                     "usage": {"input_tokens": 10, "output_tokens": 5, "cache_read_input_tokens": 0,
                               "cache_creation_input_tokens": 0}}},
    ]
    path = os.path.join(home, ".claude", "projects", "-work-app", "s-1.jsonl")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as log:
        log.write("".join(json.dumps(line) + "\n" for line in lines))
    with open(os.path.join(home, ".claude.json"), "w") as account:
        json.dump({"oauthAccount": {"accountUuid": "acc-1"}, "companion": {"name": "Pip"}}, account)


def test_replies_keep_each_records_field_order(world):
    _write_claude_history(world.env["HOME"])
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for(lambda: session.invoke("get_settings").get("ok"), 20, "the database open")

    session.invoke("create_snippet", {"input": {"title": "List", "command": "ls"}})
    schedule = session.invoke("create_schedule", {"input": {"name": "Tick", "command": "true",
                                                            "cronExpression": "0 0 * * * *"}})["value"]
    terminal = session.invoke("create_terminal_session", {"name": "order"})["value"]
    wait_for(lambda: session.invoke("scan_agent_sessions", {"limit": 5}).get("value"), 20, "the Claude Code session")

    cases = [
        ("settings", "get_settings", {}, SETTINGS_KEYS, lambda value: value),
        ("snippet list", "get_snippets", {}, SNIPPET_KEYS, lambda value: value[0]),
        ("schedule list", "get_schedules", {}, SCHEDULE_KEYS, lambda value: value[0]),
        ("execution", "run_schedule_now", {"id": schedule["id"]}, EXECUTION_KEYS, lambda value: value),
        ("execution list", "get_schedule_executions", {"scheduleId": schedule["id"]}, EXECUTION_KEYS,
         lambda value: value[0]),
        ("flow group", "create_flow_group", {"name": "Flow"}, FLOW_GROUP_KEYS, lambda value: value),
        ("terminal session", "get_terminal_sessions", {}, TERMINAL_SESSION_KEYS, lambda value: value[0]),
        ("tracker session", "scan_agent_sessions", {"limit": 5}, AGENT_SESSION_KEYS, lambda value: value[0]),
        ("companion", "detect_claude_buddy", {}, COMPANION_KEYS, lambda value: value),
        ("unclaimed data", "get_unclaimed_data_counts", {}, UNCLAIMED_KEYS, lambda value: value),
    ]
    try:
        for name, cmd, args, expected, pick in cases:
            expect_equal(_record_keys(session, cmd, args, True, pick), expected, f"{name} keys (text reply)")
            expect_equal(sorted(_record_keys(session, cmd, args, False, pick)), sorted(expected),
                         f"{name} keys (object reply)")
    finally:
        session.invoke("close_terminal_session", {"sessionId": terminal["id"]})
