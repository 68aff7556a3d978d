// Builds small Claude Code histories for tests: a projects folder inside a private HOME, logs
// written from tables of lines, and line builders for the common line shapes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace tessary::agent_tracker::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// Each object has a private home and history of its own, so tests do not see each other's logs.
class ClaudeHistory {
 public:
  ClaudeHistory() : base_(home_.home() / ".claude") { fs::create_directories(base_ / "projects"); }

  const fs::path& base() const { return base_; }
  fs::path projects() const { return base_ / "projects"; }

  // Writes <projects>/<folder>/<name> from the lines, each followed by a line feed.
  fs::path write_log(const std::string& folder, const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return write_raw(folder, name, text);
  }

  // The bytes go out exactly as given, with no line feed added, which allows cut-off lines and
  // invalid text. Missing folders are created, the folder may be nested or empty, and a file of
  // the same name is replaced. The stream closes within its statement, so the file is complete on
  // return.
  fs::path write_raw(const std::string& folder, const std::string& name, const std::string& bytes) {
    const fs::path dir = projects() / folder;
    fs::create_directories(dir);
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Sets the file's modification time to `seconds_ago` before now (negative: in the future).
  static void age(const fs::path& file, double seconds_ago) {
    // The file clock has its own tick length, so the fractional seconds are converted to that
    // before the subtraction.
    const auto when = fs::file_time_type::clock::now() -
                      std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(seconds_ago));
    fs::last_write_time(file, when);
  }

 private:
  // Must stay declared before base_, whose initializer reads it: members are initialized in the
  // order of their declaration.
  tessary::testing::TempHome home_;
  fs::path base_;
};

inline std::string user_line(const json& content, const std::string& timestamp = "2025-06-01T10:00:00Z",
                             const json& extra = json::object()) {
  json line = {{"type", "user"}, {"sessionId", "s-1"}, {"cwd", "/work/app"}, {"version", "1.0.0"},
               {"gitBranch", "main"}, {"timestamp", timestamp}, {"message", {{"role", "user"}, {"content", content}}}};
  // Replaces whole top-level members: an extra "message" takes the place of the complete message
  // and is not merged into it.
  line.update(extra);
  // dump escapes line feeds within strings, so any content stays on one line of the log. It throws
  // on invalid UTF-8, so damaged text has to be written through write_raw.
  return line.dump();
}

// Callers fill this by position, as in {100, 30, 1000, 50}, so the order of the fields must not
// change.
struct Tokens {
  long long input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

inline std::string assistant_line(const std::string& model, Tokens tokens, const json& content = json::array(),
                                  const std::string& message_id = "", const std::string& request_id = "",
                                  const std::string& timestamp = "2025-06-01T10:00:01Z") {
  json message = {{"role", "assistant"},
                  {"model", model},
                  {"content", content},
                  {"usage",
                   {{"input_tokens", tokens.input},
                    {"output_tokens", tokens.output},
                    {"cache_read_input_tokens", tokens.cache_read},
                    {"cache_creation_input_tokens", tokens.cache_creation}}}};
  // An empty id leaves the member out altogether, giving a line that cannot be matched to another.
  // The model, by contrast, is written even when it is empty.
  if (!message_id.empty()) message["id"] = message_id;
  json line = {{"type", "assistant"}, {"sessionId", "s-1"}, {"timestamp", timestamp}, {"message", message}};
  if (!request_id.empty()) line["requestId"] = request_id;
  return line.dump();
}

inline json tool_use(const std::string& name, const json& input) {
  return {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", name}, {"input", input}};
}

}  // namespace tessary::agent_tracker::testing
