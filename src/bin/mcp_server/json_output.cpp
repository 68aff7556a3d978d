#include "bin/mcp_server/json_output.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessary::mcp {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

// True when none of the eight bytes at `p` needs attention in a JSON string: no control byte, no
// quote, no backslash, nothing outside ASCII. (The tests may report a plain word as not plain,
// never the reverse.)
bool is_plain_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  const std::uint64_t quote = has_zero_byte(word ^ (kOnes * '"'));
  const std::uint64_t backslash = has_zero_byte(word ^ (kOnes * '\\'));
  return ((word & kHighs) | below_space | quote | backslash) == 0;
}

// Appends an escape sequence; with kTwice escaped once more, as it stands inside a JSON string
// that is itself the content of another JSON string.
template <bool kTwice>
void append_escape(std::string& out, std::string_view sequence) {
  if constexpr (!kTwice) {
    out += sequence;
  } else {
    for (char c : sequence) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
}

// The inside of a JSON string holding `text` (once, or kTwice escaped).
// Replies can be megabytes of run output and schedules: plain runs are copied in one piece.
template <bool kTwice>
void write_string_body(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run_start = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(text.data() + run_start, i - run_start); };
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();
  while (i < text.size()) {
    // Eight plain bytes at a time; a word holding anything else is taken byte by byte.
    while (i + 8 <= text.size() && is_plain_word(text.data() + i)) i += 8;
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t length = utf8_sequence_length(text, i); length > 0) {
        i += length;
        continue;
      }
      flush();
      out += kReplacementCharacter;
      run_start = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        append_escape<kTwice>(out, "\\\"");
        break;
      case '\\':
        append_escape<kTwice>(out, "\\\\");
        break;
      case '\b':
        append_escape<kTwice>(out, "\\b");
        break;
      case '\f':
        append_escape<kTwice>(out, "\\f");
        break;
      case '\n':
        append_escape<kTwice>(out, "\\n");
        break;
      case '\r':
        append_escape<kTwice>(out, "\\r");
        break;
      case '\t':
        append_escape<kTwice>(out, "\\t");
        break;
      default: {
        const char sequence[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
        append_escape<kTwice>(out, std::string_view(sequence, sizeof sequence));
      }
    }
    run_start = ++i;
  }
  flush();
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  write_string_body<false>(out, text);
  out += '"';
}

void write_double(std::string& out, double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc() || !std::isfinite(value)) {
    out += "null";  // JSON has no infinities; nothing we read can hold one
    return;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void newline_and_indent(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write_value(std::string& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {  // nlohmann keeps members sorted by name
        if (!first) out += ',';
        first = false;
        newline_and_indent(out, indent, depth + 1);
        write_string(out, name);
        out += indent < 0 ? ":" : ": ";
        write_value(out, member, indent, depth + 1);
      }
      newline_and_indent(out, indent, depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline_and_indent(out, indent, depth + 1);
        write_value(out, element, indent, depth + 1);
      }
      newline_and_indent(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      write_integer(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      write_integer(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_double(out, value.get<double>());
      return;
    default:
      out += "null";
      return;
  }
}

}  // namespace

void append_pretty(std::string& out, const Json& value, int depth) { write_value(out, value, 2, depth); }

void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }

void append_json_string_body(std::string& out, std::string_view text) { write_string_body<false>(out, text); }

void append_json_string_twice(std::string& out, std::string_view text) {
  out += "\\\"";
  write_string_body<true>(out, text);
  out += "\\\"";
}

std::string write_compact(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string write_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace tessary::mcp
