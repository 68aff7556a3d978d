// Line-level reading shared by the Claude Code reader's operations.
#include "agent_tracker/claude_code_lines.hpp"

#include "agent_tracker/claude_code_line_fields.hpp"

namespace tessary::agent_tracker::claude_code::detail {

Usage read_usage(const object& message) {
  Usage usage;
  object counts;
  if (message.at_key("usage").get_object().get(counts) != simdjson::SUCCESS) return usage;
  usage.input = count_member(counts, "input_tokens");
  usage.output = count_member(counts, "output_tokens");
  usage.cache_read = count_member(counts, "cache_read_input_tokens");
  usage.cache_creation = count_member(counts, "cache_creation_input_tokens");
  return usage;
}

std::optional<std::string> response_key(const object& line, const std::optional<object>& message) {
  if (!message) return std::nullopt;
  const auto message_id = text_member(*message, "id");
  const auto request_id = text_member(line, "requestId");
  if (!message_id || !request_id) return std::nullopt;
  std::string key;
  key.reserve(message_id->size() + request_id->size() + 1);
  key.append(*message_id).push_back('\0');
  key.append(*request_id);
  return key;
}

Status for_each_tool_line(const std::filesystem::path& path, const std::function<void()>& on_user,
                          const std::function<void(const object& line)>& on_tool_line) {
  auto reader = LineReader::open(path);
  if (!reader) return fail(reader.error());
  simdjson::ondemand::parser line_parser;
  simdjson::dom::parser tool_parser;
  std::string_view raw;
  while (reader->next(raw)) {
    if (!may_be_object(raw)) continue;
    LineFields fields;
    if (!read_line_fields(line_parser, raw, fields)) continue;
    if (fields.type == "user") {
      on_user();
      continue;
    }
    if (fields.type != "assistant" || raw.find("\"tool_use\"") == std::string_view::npos) continue;
    element document;
    object line;
    if (tool_parser.parse(raw.data(), raw.size(), false).get(document) != simdjson::SUCCESS ||
        document.get_object().get(line) != simdjson::SUCCESS) {
      continue;
    }
    on_tool_line(line);
  }
  return {};
}

}  // namespace tessary::agent_tracker::claude_code::detail
