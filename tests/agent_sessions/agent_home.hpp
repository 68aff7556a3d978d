// A private HOME holding small histories of several agents at once, and a router with the
// session commands bound, for the tests of the merged answers and of the commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent_tracker/claude_history.hpp"
#include "agent_tracker/codex_history.hpp"
#include "agent_tracker/copilot_history.hpp"
#include "app/router.hpp"
#include "app/runtime.hpp"
#include "commands/agent_tracker.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary::agent_tracker::testing {

// The OpenCode schema of current versions.
inline constexpr const char* kOpenCodeSchema =
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, cost REAL, prompt_tokens INTEGER,"
    " completion_tokens INTEGER, created_at TEXT, updated_at TEXT);"
    "CREATE TABLE message (id TEXT, session_id TEXT, role TEXT, model TEXT, prompt_tokens INTEGER,"
    " completion_tokens INTEGER, created_at TEXT);";

class AgentHome {
 public:
  const fs::path& home() const { return home_.home(); }
  fs::path claude() const { return home() / ".claude"; }
  fs::path codex() const { return home() / ".codex"; }
  fs::path opencode() const { return home() / ".local" / "share" / "opencode"; }
  fs::path copilot() const { return home() / ".copilot"; }
  fs::path gemini() const { return home() / ".gemini"; }

  // <.claude/projects>/<folder>/<name> from the lines.
  fs::path claude_log(const std::string& folder, const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return write(claude() / "projects" / folder / name, text);
  }

  void codex_sql(const std::string& statements, const std::string& db = "state_6.sqlite") const {
    fs::create_directories(codex());
    const auto out = tessary::testing::run_sqlite3((codex() / db).string(), statements);
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

  void codex_thread(const ThreadRow& row, const std::string& db = "state_6.sqlite") const {
    codex_sql(insert_sql(row), db);
  }

  std::string codex_rollout(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return write(codex() / "sessions" / name, text).string();
  }

  void opencode_sql(const std::string& statements) const {
    fs::create_directories(opencode());
    const auto out = tessary::testing::run_sqlite3((opencode() / "opencode.db").string(), statements);
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

  // A Copilot CLI session folder with its workspace and events; returns the events file.
  fs::path copilot_session(const std::string& id, const std::string& cwd, const std::string& created,
                           const std::string& updated, const std::vector<std::string>& events) const {
    const fs::path folder = copilot() / "session-state" / id;
    write(folder / "workspace.yaml", CopilotHome::workspace(cwd, created, updated));
    std::string text;
    for (const auto& line : events) text += line + "\n";
    return write(folder / "events.jsonl", text);
  }

  // A Gemini CLI chat of one prompt and one answer in project `key` (mapped to `project`).
  fs::path gemini_chat(const std::string& key, const std::string& project, const std::string& id,
                       const std::string& started, const std::string& ended) const {
    write(gemini() / "projects.json", json{{key, project}}.dump());
    const json chat = {{"sessionId", id},
                       {"messages",
                        {{{"type", "user"}, {"content", "hello " + id}, {"timestamp", started}},
                         {{"type", "gemini"},
                          {"content", "hi"},
                          {"model", "gemini-2.5-pro"},
                          {"timestamp", ended},
                          {"tokens", {{"input", 40}, {"output", 4}, {"cached", 8}}}}}}};
    return write(gemini() / "tmp" / key / "chats" / ("session-" + id + ".json"), chat.dump());
  }

  static fs::path write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Sets the file's modification time to `seconds_ago` before now.
  static void age(const fs::path& file, double seconds_ago) { ClaudeHistory::age(file, seconds_ago); }

 private:
  tessary::testing::TempHome home_;
};

// A Claude Code log of one prompt and one answer at the given times in session `id`.
inline std::vector<std::string> claude_session(const std::string& id, const std::string& started,
                                               const std::string& ended, const std::string& model = "claude-sonnet-4",
                                               Tokens tokens = {100, 20, 1000, 5},
                                               const std::string& cwd = "/work/app") {
  json reply = json::parse(
      assistant_line(model, tokens, json::array({{{"type", "text"}, {"text", "hi"}}}), "m-" + id, "r-" + id, ended));
  reply["sessionId"] = id;
  return {user_line("hello " + id, started, {{"sessionId", id}, {"cwd", cwd}}), reply.dump()};
}

// The session commands on their own router.
class CommandRouter {
 public:
  CommandRouter() : router_(runtime_) { commands::bind_agent_tracker_commands(router_); }

  // The answer's JSON text, or "error: <text>".
  std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) const {
    auto answer = router_.call(name, args);
    return answer ? answer->dump() : "error: " + answer.error();
  }

  nlohmann::ordered_json value(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) const {
    auto answer = router_.call(name, args);
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error());
    return answer ? *answer : nlohmann::ordered_json();
  }

  app::Router& router() { return router_; }

 private:
  app::Runtime runtime_{2, 2};
  app::Router router_;
};

}  // namespace tessary::agent_tracker::testing
