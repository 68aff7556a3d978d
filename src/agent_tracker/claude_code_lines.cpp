// Line-level reading shared by the Claude Code reader's operations.
#include "agent_tracker/claude_code_lines.hpp"

#include "agent_tracker/claude_code_line_fields.hpp"

namespace tessary::agent_tracker::claude_code::detail {

// Serves fully parsed lines, as used for subagent logs. Without a usage object the counts are all
// 0. The one-hour part is contained in cache_creation, so the two must not be added together.
Usage read_usage(const object& message) {
  Usage usage;
  object counts;
  if (message.at_key("usage").get_object().get(counts) != simdjson::SUCCESS) return usage;
  usage.input = count_member(counts, "input_tokens");
  usage.output = count_member(counts, "output_tokens");
  usage.cache_read = count_member(counts, "cache_read_input_tokens");
  usage.cache_creation = count_member(counts, "cache_creation_input_tokens");
  if (const auto split = object_member(counts, "cache_creation")) {
    usage.cache_creation_1h = count_member(*split, "ephemeral_1h_input_tokens");
  }
  return usage;
}

std::string response_key(std::optional<std::string_view> message_id, std::optional<std::string_view> request_id) {
  // A leading kind letter keeps the three kinds of key apart (an id alone never equals a pair).
  std::string key;
  // Ids "m1" and "r1" give "Bm1", a NUL and "r1". The NUL marks the border, so "ab" with "c"
  // differs from "a" with "bc".
  if (message_id && request_id) {
    key.reserve(message_id->size() + request_id->size() + 2);
    key.append("B").append(*message_id).push_back('\0');
    key.append(*request_id);
  } else if (message_id) {
    key.append("M").append(*message_id);
  } else if (request_id) {
    key.append("R").append(*request_id);
  }
  return key;
}

std::string response_key(const object& line, const std::optional<object>& message) {
  return response_key(message ? text_member(*message, "id") : std::nullopt, text_member(line, "requestId"));
}

// Runs both callbacks in log order on the calling thread, which lets parse_timeline number its
// turns with a plain counter.
Status for_each_tool_line(const std::filesystem::path& path, const std::function<void()>& on_user,
                          const std::function<void(const object& line)>& on_tool_line) {
  auto reader = LineReader::open(path);
  if (!reader) return fail(reader.error());
  simdjson::ondemand::parser line_parser;
  simdjson::dom::parser tool_parser;
  std::string_view raw;
  while (reader->next(raw)) {
    if (!may_be_object(raw)) continue;
    // Made anew for each line, so nothing carries over from the one before.
    LineFields fields;
    if (!read_line_fields(line_parser, raw, fields)) continue;
    if (fields.type == "user") {
      on_user();
      continue;
    }
    // The text search is a cheap filter and may let through a line that only mentions the word;
    // for_each_tool_use checks the parts themselves.
    if (fields.type != "assistant" || raw.find("\"tool_use\"") == std::string_view::npos) continue;
    element document;
    object line;
    if (tool_parser.parse(raw.data(), raw.size(), false).get(document) != simdjson::SUCCESS ||
        document.get_object().get(line) != simdjson::SUCCESS) {
      continue;
    }
    // The object lives in tool_parser and ends with the next parse, so the callback must copy what
    // it keeps.
    on_tool_line(line);
  }
  return {};
}

}  // namespace tessary::agent_tracker::claude_code::detail
