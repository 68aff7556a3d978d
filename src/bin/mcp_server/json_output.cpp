#include "bin/mcp_server/json_output.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.hpp"

namespace tessary::mcp {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Copies `text` from `in` to `out` up to the first byte that is not plain printable ASCII (a
// control byte, a quote, a backslash or a byte of a multi-byte sequence) or `end`, and moves both
// on. Sixteen bytes at a time: most text has nothing to escape. Each step stores sixteen bytes
// whole, so `out` needs room for sixteen bytes more than it keeps (the worst case of what the
// rest of the text takes always leaves that).
void copy_plain(const char*& in, const char* end, char*& out) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - in >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    // Bytes from 0x80 up are negative as signed bytes, so "less than a space" takes them too.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) {
      const int plain = __builtin_ctz(static_cast<unsigned>(mask));
      in += plain;
      out += plain;
      return;
    }
    in += 16;
    out += 16;
  }
#endif
  while (in != end && kPlain[static_cast<unsigned char>(*in)]) *out++ = *in++;
}

// Writes the escape sequence of backslash and `letter`; with kTwice escaped once more, as it
// stands inside a JSON string that is itself the content of another JSON string.
template <bool kTwice>
char* write_escape(char* out, char letter) {
  *out++ = '\\';
  if constexpr (kTwice) {
    *out++ = '\\';
    if (letter == '"' || letter == '\\') *out++ = '\\';
  }
  *out++ = letter;
  return out;
}

// The most bytes one byte of text can take inside a JSON string: "\u0001", escaped once more
// "\\u0001".
template <bool kTwice>
constexpr std::size_t kMaxBytesPerByte = kTwice ? 7 : 6;

// Writes the inside of a JSON string holding `text` (once, or kTwice escaped) at `out`, which has
// room for kMaxBytesPerByte per byte of text; returns the end.
template <bool kTwice>
char* write_string_body(char* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* in = text.data();
  const char* const end = in + text.size();
  while (true) {
    copy_plain(in, end, out);
    if (in == end) return out;
    auto c = static_cast<unsigned char>(*in);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, static_cast<std::size_t>(in - text.data()));
      if (length == 0) {
        std::memcpy(out, kReplacementCharacter.data(), kReplacementCharacter.size());
        out += kReplacementCharacter.size();
        ++in;
      }
      for (std::size_t k = 0; k < length; ++k) *out++ = *in++;
      continue;
    }
    switch (c) {
      case '"':
      case '\\':
        out = write_escape<kTwice>(out, static_cast<char>(c));
        break;
      case '\b':
        out = write_escape<kTwice>(out, 'b');
        break;
      case '\f':
        out = write_escape<kTwice>(out, 'f');
        break;
      case '\n':
        out = write_escape<kTwice>(out, 'n');
        break;
      case '\r':
        out = write_escape<kTwice>(out, 'r');
        break;
      case '\t':
        out = write_escape<kTwice>(out, 't');
        break;
      default:
        out = write_escape<kTwice>(out, 'u');
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0x0F];
    }
    ++in;
  }
}

// Text is taken in pieces of this size at most, so that the room made for the worst case stays
// small for megabytes of output.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The end of the next piece of `text` from `begin`: never inside a UTF-8 sequence, which would
// then be read as two broken ones.
std::size_t piece_end(std::string_view text, std::size_t begin) {
  if (text.size() - begin <= kPieceBytes) return text.size();
  return utf8_cut_point(text, begin + kPieceBytes);
}

template <bool kTwice>
void append_string_body(std::string& out, std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = piece_end(text, begin);
    const std::string_view piece = text.substr(begin, end - begin);
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + kMaxBytesPerByte<kTwice> * piece.size(), [&](char* buffer, std::size_t) {
      return static_cast<std::size_t>(write_string_body<kTwice>(buffer + used, piece) - buffer);
    });
    begin = end;
  }
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  append_string_body<false>(out, text);
  out += '"';
}

void write_double(std::string& out, double value) {
  char buffer[kMaxJsonNumberBytes];
  out.append(buffer, static_cast<std::size_t>(write_json_double(buffer, value) - buffer));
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

void append_json_string_body(std::string& out, std::string_view text) { append_string_body<false>(out, text); }

void append_json_string_twice(std::string& out, std::string_view text) {
  out += "\\\"";
  append_string_body<true>(out, text);
  out += "\\\"";
}

char* write_json_string_twice(char* out, std::string_view text) {
  *out++ = '\\';
  *out++ = '"';
  out = write_string_body<true>(out, text);
  *out++ = '\\';
  *out++ = '"';
  return out;
}

char* write_json_double(char* out, double value) {
  if (!std::isfinite(value)) {  // JSON has no infinities; nothing we read can hold one
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  char* end = std::to_chars(out, out + kMaxJsonNumberBytes - 2, value).ptr;
  if (std::find_if(out, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  return end;
}

char* write_json_integer(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxJsonNumberBytes, value).ptr;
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
