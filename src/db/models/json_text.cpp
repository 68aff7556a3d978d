/*
 * Spells texts and numbers as JSON by appending to a caller's buffer, and builds the readers'
 * error messages on top of the same functions. A value quoted in a message is therefore escaped
 * and formatted just as it would be in a record.
 */
#include "db/models/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "common/utf8.hpp"

namespace tessary::models {
namespace {

// Built at compile time and indexed by byte value. Only entries below 0x80 are consulted, since
// append_json_string sends higher bytes to the UTF-8 check.
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}

constexpr std::array<bool, 256> kNeedsEscape = make_escape_table();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the run of bytes not yet copied. Bytes that need no change only move `i`; the run is
  // appended in one piece when an escape interrupts it or the text ends.
  std::size_t plain_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 && !kNeedsEscape[byte]) {
      ++i;
      continue;
    }
    // A well-formed sequence joins the plain run whole. Otherwise the length is 0 and this single
    // byte falls through to be replaced.
    if (byte >= 0x80) {
      if (const std::size_t length = utf8_sequence_length(text, i)) {
        i += length;
        continue;
      }
    }
    out.append(text.data() + plain_from, i - plain_from);
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        // Replacement goes byte by byte: a text ending in the cut-off sequence E2 82 gets two
        // U+FFFD, not one.
        if (byte >= 0x80) {
          out.append("\xEF\xBF\xBD");  // a byte that is not UTF-8 becomes U+FFFD
        } else {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        }
    }
    ++i;
    // The next run starts behind the escaped byte, which would otherwise be copied raw as well.
    plain_from = i;
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out.push_back('"');
}

void append_json_double(std::string& out, double value) {
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view written(buffer, static_cast<std::size_t>(end - buffer));
  out.append(written);
  // Keeps a whole number recognizable as a float: 1.0 is first written as "1" and gets ".0", while
  // 1e+22 already has its exponent and stays as it is.
  if (written.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

void append_json_int(std::string& out, std::int64_t value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void append_json_uint(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

std::string describe_found(const Json& value) {
  std::string text;
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The library stores signed and unsigned integers as separate kinds. Each is read at its own
    // type, so that values above the signed maximum keep their digits, and both are called
    // "integer".
    case Json::value_t::number_integer:
      text = "integer `";
      append_json_int(text, value.get<std::int64_t>());
      text.push_back('`');
      return text;
    case Json::value_t::number_unsigned:
      text = "integer `";
      append_json_uint(text, value.get<std::uint64_t>());
      text.push_back('`');
      return text;
    case Json::value_t::number_float:
      text = "floating point `";
      append_json_double(text, value.get<double>());
      text.push_back('`');
      return text;
    case Json::value_t::string:
      text = "string ";
      // The text is quoted in full, whatever its length, so a reader of confidential values should
      // not pass them here.
      append_json_string(text, value.get_ref<const std::string&>());
      return text;
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

// For the number 5 and the expectation "a string" this gives "invalid type: integer `5`, expected
// a string".
std::string invalid_type(const Json& found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += describe_found(found);
  text += ", expected ";
  text += expected;
  return text;
}

// Unlike invalid_type, this takes `found` already worded and inserts it without quoting or
// escaping.
std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

std::string missing_field(std::string_view key) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return text;
}

std::string duplicate_field(std::string_view key) {
  std::string text = "duplicate field `";
  text += key;
  text += '`';
  return text;
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string text = "invalid length ";
  append_json_uint(text, count);
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace tessary::models
