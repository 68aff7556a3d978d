#include "terminal/agent_registry.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tessary::terminal {
namespace {

constexpr std::array<std::string_view, 1> kClaude{"claude"};
constexpr std::array<std::string_view, 1> kCodex{"codex"};
constexpr std::array<std::string_view, 1> kGemini{"gemini"};
constexpr std::array<std::string_view, 1> kAider{"aider"};
constexpr std::array<std::string_view, 1> kOpencode{"opencode"};
constexpr std::array<std::string_view, 1> kCrush{"crush"};
constexpr std::array<std::string_view, 1> kAmp{"amp"};
constexpr std::array<std::string_view, 1> kCopilot{"copilot"};
constexpr std::array<std::string_view, 1> kGoose{"goose"};

constexpr std::array<AgentEntry, 9> kRegistry{{
    {"claude-code", "Claude Code", kClaude},
    {"codex-cli", "Codex CLI", kCodex},
    {"gemini-cli", "Gemini CLI", kGemini},
    {"aider", "Aider", kAider},
    {"opencode", "OpenCode", kOpencode},
    {"crush", "Crush", kCrush},
    {"amp", "Amp", kAmp},
    {"copilot-cli", "Copilot CLI", kCopilot},
    {"goose", "Goose", kGoose},
}};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string> reduced_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(reduce_to_program_name(text.substr(start, i - start)));
  }
  return words;
}

}  // namespace

std::span<const AgentEntry> agent_registry() { return kRegistry; }

nlohmann::ordered_json to_json(const DetectedAgent& agent) {
  nlohmann::ordered_json json;
  json["agentId"] = agent.agent_id;
  json["agentName"] = agent.agent_name;
  json["pid"] = agent.pid;
  json["command"] = agent.command;
  json["cwd"] = agent.cwd ? nlohmann::ordered_json(*agent.cwd) : nlohmann::ordered_json(nullptr);
  return json;
}

std::string reduce_to_program_name(std::string_view word) {
  auto slash = word.rfind('/');
  std::string name(slash == std::string_view::npos ? word : word.substr(slash + 1));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

const AgentEntry* match_against_registry(std::string_view command_name, std::string_view arguments) {
  const std::string name = reduce_to_program_name(command_name);
  const std::vector<std::string> words = reduced_words(arguments);
  for (const AgentEntry& entry : kRegistry) {
    for (std::string_view binary : entry.binary_names) {
      if (name == binary) return &entry;
      if (std::find(words.begin(), words.end(), binary) != words.end()) return &entry;
    }
  }
  return nullptr;
}

std::optional<std::string> detect_agent_from_command(std::string_view command_line) {
  if (const AgentEntry* entry = match_against_registry("", command_line)) return std::string(entry->id);
  return std::nullopt;
}

}  // namespace tessary::terminal
