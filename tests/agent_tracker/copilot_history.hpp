// Builds small Copilot CLI homes for tests: session folders with a workspace.yaml and an
// events.jsonl written from tables of lines, with builders for the event kinds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::agent_tracker::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// The text returned has no newline at its end; session() adds one per event. A newline inside a
// value is dumped as the escape \n, so a message of several lines still fills a single line of
// events.jsonl. The envelope's id is "e" in each event, so a test can't tell events apart by it.
inline std::string copilot_event(const std::string& type, json data, const std::string& timestamp = "2026-03-02T10:00:00.000Z") {
  return json{{"type", type}, {"data", std::move(data)}, {"id", "e"}, {"timestamp", timestamp}}.dump();
}
inline std::string session_start(const std::string& version = "0.0.339") {
  return copilot_event("session.start", {{"sessionId", "s"}, {"copilotVersion", version}});
}
inline std::string user_message(const std::string& content, const std::string& timestamp = "2026-03-02T10:00:00.000Z") {
  return copilot_event("user.message", {{"content", content}}, timestamp);
}
// The messageId is "m" in each answer, so two answers differ by the interaction, token count, and
// text passed in.
inline std::string answer(const std::string& interaction, std::uint64_t output_tokens, const std::string& content = "ok") {
  return copilot_event("assistant.message",
                       {{"messageId", "m"}, {"content", content}, {"interactionId", interaction}, {"outputTokens", output_tokens}});
}
inline std::string model_change(const std::string& model) {
  return copilot_event("session.model_change", {{"newModel", model}});
}
inline std::string tool_start(const std::string& tool) {
  return copilot_event("tool.execution_start", {{"toolCallId", "t"}, {"toolName", tool}});
}
struct Metrics {
  std::string model;
  std::uint64_t input = 0, output = 0, cache_read = 0;
};
// Metrics are keyed by model name, so of two entries for one model the later replaces the earlier.
// An empty list still writes modelMetrics as {}, while premium or code_changes left at nothing
// leave their key out instead of writing null.
inline std::string shutdown(const std::vector<Metrics>& metrics, std::optional<double> premium = std::nullopt,
                            std::optional<json> code_changes = std::nullopt) {
  json data = json::object();
  json by_model = json::object();
  for (const auto& m : metrics) {
    by_model[m.model] = {{"requests", {{"count", 1}}},
                         {"usage", {{"inputTokens", m.input}, {"outputTokens", m.output}, {"cacheReadTokens", m.cache_read}}}};
  }
  data["modelMetrics"] = by_model;
  if (premium) data["totalPremiumRequests"] = *premium;
  if (code_changes) data["codeChanges"] = *code_changes;
  return copilot_event("session.shutdown", data);
}

class CopilotHome {
 public:
  CopilotHome() : base_(home_.home() / ".copilot") { fs::create_directories(base_ / "session-state"); }

  const fs::path& base() const { return base_; }
  fs::path folder(const std::string& id) const { return base_ / "session-state" / id; }
  std::string events_path(const std::string& id) const { return (folder(id) / "events.jsonl").string(); }

  // A session folder; no workspace.yaml when `yaml` is nothing, no events.jsonl when `events` is.
  void session(const std::string& id, std::optional<std::string> yaml,
               std::optional<std::vector<std::string>> events = std::vector<std::string>{}) const {
    fs::create_directories(folder(id));
    if (yaml) tessary::testing::write_file(folder(id) / "workspace.yaml", *yaml);
    // An empty list still makes the file, with zero bytes. Otherwise each line gets its newline,
    // the last one too, so the file ends on a complete line.
    if (events) {
      std::string text;
      for (const auto& line : *events) text += line + "\n";
      tessary::testing::write_file(folder(id) / "events.jsonl", text);
    }
  }

  static std::string workspace(const std::string& cwd, const std::string& created = "2026-03-02T10:00:00.000Z",
                               const std::string& updated = "2026-03-02T11:00:00.000Z") {
    // The values go in unquoted, so a cwd holding ": " or " #" would change how the YAML reads.
    // The id is x whatever the session's folder is called.
    return "id: x\ncwd: " + cwd + "\ncreated_at: " + created + "\nupdated_at: " + updated + "\n";
  }

  void config(const std::string& text) const { tessary::testing::write_file(base_ / "config.json", text); }

 private:
  // Must stay declared before base_: members are built in this order, and the constructor derives
  // base_ from home_.
  tessary::testing::TempHome home_;
  fs::path base_;
};

}  // namespace tessary::agent_tracker::testing
