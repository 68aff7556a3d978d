// Line-level reading shared by the Claude Code reader's operations.
#include "agent_tracker/claude_code_lines.hpp"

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

Status for_each_line(const std::filesystem::path& path, simdjson::dom::parser& parser,
                     const std::function<bool(std::string_view raw)>& prefilter,
                     const std::function<void(const object& line, std::string_view type)>& visit) {
  auto reader = LineReader::open(path);
  if (!reader) return fail(reader.error());
  std::string_view raw;
  while (reader->next(raw)) {
    if (prefilter && !prefilter(raw)) continue;
    element document;
    if (parser.parse(raw.data(), raw.size(), false).get(document) != simdjson::SUCCESS) continue;
    object line;
    if (document.get_object().get(line) != simdjson::SUCCESS) continue;
    const auto type = text_member(line, "type");
    visit(line, type.value_or(std::string_view{}));
  }
  return {};
}

}  // namespace tessary::agent_tracker::claude_code::detail
