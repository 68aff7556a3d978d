// Reading Codex CLI rollout files: the token totals, model and rate limits the listing needs,
// the messages of a thread's detail and the tool calls of its enrichment. Lines are read with
// LineReader (memory bounded by the longest line) and only lines that can matter are parsed: a
// line is parsed when its raw bytes hold one of the words the operation looks for, or hold a
// "\u" escape (through which such a word could be spelt). The test can be switched off to show it
// never changes an answer. Internal to the Codex CLI reader.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/records.hpp"

namespace tessary::agent_tracker::codex_cli::detail {

// How a rollout is read: `prefilter` off parses every line; `size_hint` sizes the first buffer.
struct ReadOptions {
  bool prefilter = true;
  std::uint64_t size_hint = 1 << 20;
};

std::optional<RolloutInfo> read_rollout_tokens(const std::filesystem::path& rollout, simdjson::dom::parser& parser,
                                               ReadOptions options = {});

// The messages of a rollout with the totals of its last token event and the user's prompts.
struct RolloutMessages {
  std::vector<AgentMessageInfo> messages;
  std::optional<std::string> model;  // of the first turn context naming one
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
};

// Nothing when the file cannot be opened.
std::optional<RolloutMessages> read_rollout_messages(const std::filesystem::path& rollout,
                                                     simdjson::dom::parser& parser, ReadOptions options = {});

// Calls per tool name; nothing when the file cannot be opened.
std::optional<std::map<std::string, std::uint32_t>> count_tool_calls(const std::filesystem::path& rollout,
                                                                     simdjson::dom::parser& parser,
                                                                     ReadOptions options = {});

}  // namespace tessary::agent_tracker::codex_cli::detail
