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

#include "agent_tracker/line_reader.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::claude_code::detail {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING, "lines must carry the JSON scanner's padding");

using simdjson::dom::element;
using simdjson::dom::object;

// The member `key` of `obj` as text, when it is one.
inline std::optional<std::string_view> text_member(const object& obj, std::string_view key) {
  std::string_view value;
  if (obj.at_key(key).get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

inline std::optional<object> object_member(const object& obj, std::string_view key) {
  object value;
  if (obj.at_key(key).get_object().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// A non-negative integer count; anything else (negative, fractional, not a number) is 0.
inline std::uint64_t count_member(const object& obj, std::string_view key) {
  element value;
  if (obj.at_key(key).get(value) != simdjson::SUCCESS) return 0;
  switch (value.type()) {
    case simdjson::dom::element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case simdjson::dom::element_type::INT64: {
      const std::int64_t signed_value = value.get_int64().value_unsafe();
      return signed_value < 0 ? 0 : static_cast<std::uint64_t>(signed_value);
    }
    default:
      return 0;
  }
}

// Usage of one model response.
struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
};

Usage read_usage(const object& message);

// The key that identifies the response an assistant line belongs to: "message"."id" and
// "requestId", when both are present. Claude Code writes one line per content block of a
// response, each repeating the response's usage.
std::optional<std::string> response_key(const object& line, const std::optional<object>& message);

// Reads every line of the log that parses as a JSON object, calling `visit` with it and its
// "type" (empty when absent or not a text). Lines that are blank, damaged, not UTF-8 or cut off
// are skipped. `prefilter`, when given, is a cheap test on the raw line: lines it rejects are
// never parsed. Fails only when the log cannot be opened.
Status for_each_line(const std::filesystem::path& path, simdjson::dom::parser& parser,
                     const std::function<bool(std::string_view raw)>& prefilter,
                     const std::function<void(const object& line, std::string_view type)>& visit);

}  // namespace tessary::agent_tracker::claude_code::detail
