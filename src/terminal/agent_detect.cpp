#include "terminal/agent_detect.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <unordered_set>

#include "common/utf8.hpp"

namespace tessary::terminal {
namespace {

constexpr int kGenerations = 3;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct EnvMarker {
  const char* variable;
  const char* agent_id;
  const char* agent_name;
};

constexpr std::array<EnvMarker, 6> kEnvMarkers{{
    {"CRUSH", "crush", "Crush"},
    {"CLAUDE_CODE", "claude-code", "Claude Code"},
    {"CODEX", "codex-cli", "Codex CLI"},
    {"GITHUB_COPILOT_CLI", "copilot-cli", "Copilot CLI"},
    {"GEMINI_CLI", "gemini-cli", "Gemini CLI"},
    {"GOOSE_SESSION_ID", "goose", "Goose"},
}};

}  // namespace

std::optional<DetectedAgent> detect_agent_in_children(std::uint32_t shell_pid, const ProcessTable& table) {
  const std::vector<PsRow> rows = table.snapshot();
  std::unordered_set<std::uint32_t> parents{shell_pid};
  for (int generation = 0; generation < kGenerations && !parents.empty(); ++generation) {
    std::unordered_set<std::uint32_t> next;
    for (const PsRow& row : rows) {
      if (!parents.contains(row.ppid)) continue;
      if (const AgentEntry* entry = match_against_registry(row.command_name, row.arguments)) {
        return DetectedAgent{std::string(entry->id), std::string(entry->display_name), row.pid, row.arguments,
                             table.working_directory(row.pid)};
      }
      next.insert(row.pid);
    }
    parents = std::move(next);
  }
  return std::nullopt;
}

std::optional<std::string> lookup_process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<DetectedAgent> detect_host_agent_from_env(const EnvLookup& lookup) {
  std::optional<std::string> named = lookup("AGENT");
  if (!named) named = lookup("AI_AGENT");
  if (named) {
    const std::string wanted = lower(*named);
    for (const AgentEntry& entry : agent_registry()) {
      if (wanted == entry.id || wanted == lower(std::string(entry.display_name))) {
        return DetectedAgent{std::string(entry.id), std::string(entry.display_name), 0, "env:" + *named, std::nullopt};
      }
    }
  }
  for (const EnvMarker& marker : kEnvMarkers) {
    if (lookup(marker.variable)) {
      return DetectedAgent{marker.agent_id, marker.agent_name, 0, std::string("env:") + marker.variable, std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace tessary::terminal
