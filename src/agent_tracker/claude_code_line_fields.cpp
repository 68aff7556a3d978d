// One forward pass over a log line with the on-demand parser. Members may come in any order
// (Claude Code writes "type" after "message" on assistant lines), so the message is read for
// both roles and the caller picks by type. Any structural error voids the whole line.
#include "agent_tracker/claude_code_line_fields.hpp"

namespace tessary::agent_tracker::claude_code::detail {
namespace {

namespace od = simdjson::ondemand;

// A value of another type gives nothing and is no error for the line. The on-demand parser allows
// a string to be read only once, so callers keep the returned view; it points into the parser's
// memory and ends with the next line.
std::optional<std::string_view> as_text(od::value value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// A non-negative integer; anything else is 0.
std::uint64_t as_count(od::value value) {
  // The type is looked at first, so that a text, null or object is left unread and the loop over
  // the fields can step over it.
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::number) return 0;
  od::number number;
  if (value.get_number().get(number) != simdjson::SUCCESS) return 0;
  // simdjson reports an integer such as 12 as signed and uses the unsigned kind for values beyond
  // the signed range, so both cases are needed. A count written as 12.0 is a floating-point number
  // and gives 0, as does -5.
  switch (number.get_number_type()) {
    case od::number_type::unsigned_integer:
      return number.get_uint64();
    case od::number_type::signed_integer:
      return number.get_int64() < 0 ? 0 : static_cast<std::uint64_t>(number.get_int64());
    default:
      return 0;
  }
}

// "cache_creation": the split of the cache writes by how long they are kept.
bool read_cache_split(od::value value, Usage& usage) {
  od::object split;
  if (value.get_object().get(split) != simdjson::SUCCESS) return true;  // not an object: no split
  // False is kept for structural errors, which void the line; a count of the wrong type merely
  // becomes 0. When a key is repeated, the last one holds.
  for (auto field : split) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    od::value count_value;
    if (field.value().get(count_value) != simdjson::SUCCESS) return false;
    if (key == "ephemeral_1h_input_tokens") usage.cache_creation_1h = as_count(count_value);
  }
  return true;
}

// Fills the counts in whatever order they come and leaves missing ones at 0. It takes the same
// members as read_usage, which works on a fully parsed line, so a change to one belongs in the
// other.
bool read_usage_object(od::value value, Usage& usage) {
  od::object counts;
  if (value.get_object().get(counts) != simdjson::SUCCESS) return true;  // not an object: no usage
  for (auto field : counts) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    od::value count_value;
    if (field.value().get(count_value) != simdjson::SUCCESS) return false;
    if (key == "input_tokens") usage.input = as_count(count_value);
    else if (key == "output_tokens") usage.output = as_count(count_value);
    else if (key == "cache_read_input_tokens") usage.cache_read = as_count(count_value);
    else if (key == "cache_creation_input_tokens") usage.cache_creation = as_count(count_value);
    else if (key == "cache_creation" && !read_cache_split(count_value, usage)) return false;
  }
  return true;
}

// The prompt text of a content array: the "text" of the first part whose "type" is "text".
bool read_content_parts(od::array parts, std::optional<std::string_view>& prompt) {
  // Parts that are not objects are passed over. Without a text part the prompt is left as it was.
  for (auto part_result : parts) {
    od::value part;
    if (part_result.get(part) != simdjson::SUCCESS) return false;
    od::object part_object;
    if (part.get_object().get(part_object) != simdjson::SUCCESS) continue;
    // "text" may come before "type", so both are held until the part has been read to its end and
    // only then judged.
    bool is_text_part = false;
    std::optional<std::string_view> text;
    for (auto field : part_object) {
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
      od::value member;
      if (field.value().get(member) != simdjson::SUCCESS) return false;
      if (key == "type") {
        const auto type = as_text(member);
        is_text_part = type && *type == "text";
      } else if (key == "text") {
        text = as_text(member);
      }
    }
    if (is_text_part) {
      // For a tool result followed by the text "fix it", the prompt is "fix it". Later text parts
      // are not looked at, and a text part whose "text" is missing or not a text leaves the prompt
      // empty.
      prompt = text;
      return true;
    }
  }
  return true;
}

// Reads the message without knowing the line's type, which may come later. A null or text message
// returns true with has_message still false, so the rest of the line is used.
bool read_message(od::value value, LineFields& fields) {
  od::object message;
  if (value.get_object().get(message) != simdjson::SUCCESS) return true;  // not an object: absent
  fields.has_message = true;
  for (auto field : message) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    od::value member;
    if (field.value().get(member) != simdjson::SUCCESS) return false;
    if (key == "model") {
      fields.model = as_text(member);
    } else if (key == "id") {
      fields.message_id = as_text(member);
    } else if (key == "usage") {
      if (!read_usage_object(member, fields.usage)) return false;
    } else if (key == "content") {
      // The type is checked before the value is read because text and array content need different
      // calls; content of other types is ignored.
      od::json_type type;
      if (member.type().get(type) != simdjson::SUCCESS) return false;
      if (type == od::json_type::string) {
        fields.prompt = as_text(member);
      } else if (type == od::json_type::array) {
        od::array parts;
        if (member.get_array().get(parts) != simdjson::SUCCESS || !read_content_parts(parts, fields.prompt)) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Needs kLinePadding readable bytes behind the line and freshly made fields, since members absent
// from the line are not reset. On false the fields may be partly filled and must be thrown away.
bool read_line_fields(od::parser& parser, std::string_view raw, LineFields& fields) {
  od::document document;
  // The whole line is indexed and checked as UTF-8 here, before a field is read. The scanner reads
  // in blocks past the end of the text, which is why the padding is counted into the capacity.
  if (parser.iterate(raw.data(), raw.size(), raw.size() + kLinePadding).get(document) != simdjson::SUCCESS) return false;
  od::object line;
  if (document.get_object().get(line) != simdjson::SUCCESS) return false;
  for (auto field : line) {
    std::string_view key;
    // Keys are compared after unescaping, so a key written with JSON escapes matches too.
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    od::value value;
    if (field.value().get(value) != simdjson::SUCCESS) return false;
    if (key == "type") fields.type = as_text(value).value_or(std::string_view{});
    else if (key == "sessionId") fields.session_id = as_text(value);
    else if (key == "version") fields.version = as_text(value);
    else if (key == "gitBranch") fields.git_branch = as_text(value);
    else if (key == "cwd") fields.cwd = as_text(value);
    else if (key == "timestamp") fields.timestamp = as_text(value);
    else if (key == "requestId") fields.request_id = as_text(value);
    else if (key == "message") {
      // A structural error deep inside the message comes up through the false results and voids
      // the line here.
      if (!read_message(value, fields)) return false;
    }
  }
  return true;
}

}  // namespace tessary::agent_tracker::claude_code::detail
