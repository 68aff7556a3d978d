// How tessary-mcp writes JSON: object members in ascending byte order of their names (nlohmann's
// default object keeps them so), UTF-8 written as is, floating-point numbers in shortest
// round-trip form with a fraction or exponent. Each byte that is not part of well-formed UTF-8 is
// written as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::mcp {

using Json = nlohmann::json;

// No spaces, no newlines: the form of every envelope on the wire.
std::string write_compact(const Json& value);

// Two spaces per level, one member or element per line: the text of a tool result.
std::string write_pretty(const Json& value);

// Appends `value` in the pretty form as if it stood `depth` levels deep.
void append_pretty(std::string& out, const Json& value, int depth);

// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text);

// Appends what stands between the quotes of `text` as a JSON string.
void append_json_string_body(std::string& out, std::string_view text);

// Appends `text` as a JSON string escaped once more: the form it takes inside JSON text that is
// itself the content of a JSON string (a value inside a tool result's text).
void append_json_string_twice(std::string& out, std::string_view text);

// The same forms written at `out`, which must have room for the most they can take; each returns
// the end of what it wrote. For writers that size their buffer once for many values.
inline constexpr std::size_t max_json_string_twice_bytes(std::size_t text_bytes) { return 4 + 7 * text_bytes; }
char* write_json_string_twice(char* out, std::string_view text);
inline constexpr std::size_t kMaxJsonNumberBytes = 32;
char* write_json_double(char* out, double value);
char* write_json_integer(char* out, std::int64_t value);

}  // namespace tessary::mcp
