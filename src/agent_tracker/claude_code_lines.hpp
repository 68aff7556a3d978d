// What the enrichment operations share about one log line: parsing it in place with
// simdjson, reading typed values where a value of another JSON type counts as absent, and the
// identity of the model response a line belongs to. Internal to the Claude Code reader.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent_tracker/json_members.hpp"
#include "agent_tracker/line_reader.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::claude_code::detail {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING, "lines must carry the JSON scanner's padding");

using json_members::count_member;
using json_members::element;
using json_members::object;
using json_members::object_member;
using json_members::text_member;

// Usage of one model response.
struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
  // The part of `cache_creation` written for an hour ("cache_creation"."ephemeral_1h_input_tokens");
  // the rest counts as five-minute writes.
  std::uint64_t cache_creation_1h = 0;
};

Usage read_usage(const object& message);

// The key that identifies the response an assistant line belongs to: "message"."id" with
// "requestId" when both are present, else whichever of the two is (logs of some versions and of
// compatible endpoints carry no "requestId"); empty when the line has neither. Claude Code writes
// one line per content block of a response, each repeating the response's usage.
std::string response_key(std::optional<std::string_view> message_id, std::optional<std::string_view> request_id);
std::string response_key(const object& line, const std::optional<object>& message);

// Reads the log for its tool calls: `on_user` for every "user" line, `on_tool_line` with every
// "assistant" line that holds a tool call. Lines that are blank, damaged, not UTF-8 or cut off
// are skipped; other lines are checked with the on-demand parser alone, and only assistant lines
// naming a tool call are parsed whole. Fails only when the log cannot be opened.
Status for_each_tool_line(const std::filesystem::path& path, const std::function<void()>& on_user,
                          const std::function<void(const object& line)>& on_tool_line);

}  // namespace tessary::agent_tracker::claude_code::detail
