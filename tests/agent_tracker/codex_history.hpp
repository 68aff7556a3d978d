// Builds small Codex CLI homes for tests: a state database made with the sqlite3 tool from SQL,
// thread rows, and rollout files written from tables of lines, with builders for the line kinds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary::agent_tracker::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// The threads table with columns this program does not read; rollout_path may be NULL here.
inline constexpr const char* kThreadsTable =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER,"
    " updated_at INTEGER, source TEXT, model_provider TEXT, cwd TEXT, title TEXT, sandbox_policy TEXT,"
    " tokens_used INTEGER, archived INTEGER DEFAULT 0, git_sha TEXT, git_branch TEXT, cli_version TEXT,"
    " first_user_message TEXT);";

// An SQL literal: a quoted text, or NULL.
inline std::string sql_value(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string out = "'";
  for (char c : *text) {
    out += c;
    // A quote inside the text is doubled, as SQL requires: it's becomes 'it''s'. Without this such
    // a text would end the literal early and break the statement.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Optional texts are quoted by sql_value, with NULL for none, while the three plain number strings
// are pasted into the statement as they are. That lets a test pass "NULL", "-5" or a number beyond
// the usual range. Callers use designated initializers, which must follow the declaration order,
// so moving a member breaks them.
struct ThreadRow {
  std::string id;
  std::optional<std::string> cwd = "/work/app";
  std::optional<std::string> title;
  std::optional<std::string> first_user_message;
  std::string tokens_used = "0";   // SQL literal
  std::string created_at = "1748772000";  // SQL literal (seconds)
  std::string updated_at = "1748775600";
  std::optional<std::string> rollout_path;
  std::optional<std::string> git_branch = "main";
  std::optional<std::string> cli_version = "0.40.0";
};

// The INSERT of one thread row.
inline std::string insert_sql(const ThreadRow& row) {
  // The values must stay in the order of the column list, since SQL pairs them by position.
  // Columns that are not named, such as source, are left NULL, and archived takes its default of
  // 0.
  return "INSERT INTO threads (id, cwd, title, first_user_message, tokens_used, created_at, updated_at,"
         " rollout_path, git_branch, cli_version, model_provider) VALUES (" +
         sql_value(row.id) + ", " + sql_value(row.cwd) + ", " + sql_value(row.title) + ", " +
         sql_value(row.first_user_message) + ", " + row.tokens_used + ", " + row.created_at + ", " + row.updated_at +
         ", " + sql_value(row.rollout_path) + ", " + sql_value(row.git_branch) + ", " + sql_value(row.cli_version) +
         ", 'openai');";
}

// A temporary home with a .codex folder in it. No database exists until a test runs SQL, so a test
// can choose which state files are there. home_ must be declared before base_, because members are
// built in declaration order and base_ is computed from it.
class CodexHome {
 public:
  // The sessions folder is made up front because an output stream does not create missing folders,
  // and write_rollout would otherwise write nothing.
  CodexHome() : base_(home_.home() / ".codex") { fs::create_directories(base_ / "sessions"); }

  const fs::path& base() const { return base_; }
  fs::path db_path(const std::string& name = "state_6.sqlite") const { return base_ / name; }

  // Runs SQL on a state database of the base folder (made when missing).
  void sql(const std::string& statements, const std::string& name = "state_6.sqlite") const {
    const auto out = tessary::testing::run_sqlite3(db_path(name).string(), statements);
    // A failed assertion leaves this function but not the test that called it, so later checks
    // still run and may fail as a consequence. The first failure, which shows the error output of
    // sqlite3, is the one to look at.
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

  void create_threads_table(const std::string& name = "state_6.sqlite") const { sql(kThreadsTable, name); }

  void insert(const ThreadRow& row, const std::string& name = "state_6.sqlite") const { sql(insert_sql(row), name); }

  // Writes sessions/<name> from the lines, each followed by a line feed; returns its path.
  std::string write_rollout(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const fs::path file = base_ / "sessions" / name;
    // Binary mode keeps the line feeds as they are. The stream is a temporary and closes at the
    // end of this statement, so the file is complete before its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

 private:
  tessary::testing::TempHome home_;
  fs::path base_;
};

inline std::string turn_context(const std::string& model) {
  return json{{"timestamp", "2025-06-01T10:00:00.000Z"},
              {"type", "turn_context"},
              {"payload", {{"cwd", "/work/app"}, {"approval_policy", "on-request"}, {"model", model}}}}
      .dump();
}

// Tests fill this by position, so the order of the members matters: {250, 50, 20} means 250 input,
// of which 50 cached, and 20 output. Cached tokens are part of the input, which is why
// total_tokens below adds input and output alone and gives 270.
struct Usage {
  long long input = 0, cached = 0, output = 0;
};

// A token event with running totals; `extra_info` and `payload_extra` are merged in.
inline std::string token_count(Usage total, const json& extra_info = json::object(),
                               const json& payload_extra = json::object()) {
  json info = {{"total_token_usage",
                {{"input_tokens", total.input},
                 {"cached_input_tokens", total.cached},
                 {"output_tokens", total.output},
                 {"reasoning_output_tokens", 0},
                 {"total_tokens", total.input + total.output}}}};
  // Merging replaces whole members of the same name and does not go deeper, so passing
  // total_token_usage here would drop all the default figures. A value that is not an object is
  // ignored.
  if (extra_info.is_object()) info.update(extra_info);
  json payload = {{"type", "token_count"}, {"info", info}};
  if (payload_extra.is_object()) payload.update(payload_extra);
  return json{{"timestamp", "2025-06-01T10:00:05.000Z"}, {"type", "event_msg"}, {"payload", payload}}.dump();
}

// The reset time is taken as JSON so that a caller can try a number, a text or null. A null
// secondary leaves the member out altogether and does not write it as null.
inline json rate_limits(double used, const json& resets_at, const json& secondary = nullptr) {
  json limits = {{"primary", {{"used_percent", used}, {"window_minutes", 300}, {"resets_at", resets_at}}},
                 {"plan_type", "plus"}};
  if (!secondary.is_null()) limits["secondary"] = secondary;
  return limits;
}

// A message item; `parts` are {type, text} pairs.
inline std::string item_created(const std::string& role, const std::vector<std::pair<std::string, std::string>>& parts,
                                const std::string& timestamp = "2025-06-01T10:00:01.250Z") {
  // Starting from an explicit array makes a message without parts carry [] and not null.
  json content = json::array();
  for (const auto& [type, text] : parts) content.push_back({{"type", type}, {"text", text}});
  return json{{"timestamp", timestamp},
              {"type", "item_created"},
              {"payload", {{"item", {{"type", "message"}, {"role", role}, {"content", content}}}}}}
      .dump();
}

// The call sits directly in the payload here, while item_function_call puts it one level down
// under "item". Its arguments are JSON text inside a string and not a nested object. The call_id
// is the same as in function_call_output, so the two lines can stand as a call and its result.
inline std::string response_function_call(const std::string& name) {
  return json{{"timestamp", "2025-06-01T10:00:02.000Z"},
              {"type", "response_item"},
              {"payload", {{"type", "function_call"}, {"name", name}, {"arguments", "{\"command\":[\"ls\"]}"},
                           {"call_id", "call_1"}}}}
      .dump();
}

inline std::string item_function_call(const std::string& name) {
  return json{{"timestamp", "2025-06-01T10:00:02.000Z"},
              {"type", "item_created"},
              {"payload", {{"item", {{"type", "function_call"}, {"name", name}, {"arguments", "{}"}}}}}}
      .dump();
}

inline std::string function_call_output(const std::string& output) {
  return json{{"timestamp", "2025-06-01T10:00:03.000Z"},
              {"type", "response_item"},
              {"payload", {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", output}}}}
      .dump();
}

}  // namespace tessary::agent_tracker::testing
