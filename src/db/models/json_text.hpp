// The low-level pieces of the records' JSON form: how a text, a float and an integer are spelled,
// and how a reader describes an offending value in its messages. The record-level rules (field
// order, nulls, strict kinds) live in record_json.hpp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessary::models {

// A parsed argument value: objects keep their keys in ascending byte order.
using Json = nlohmann::json;
// A value built for a reply: objects keep their keys in the order they were added.
using JsonValue = nlohmann::ordered_json;

// Appends `text` as a JSON string: quotation mark and backslash escaped, the short escapes for
// backspace, tab, line feed, form feed and carriage return, \u00xx (lower-case) for the other
// control characters, every other byte (solidus and non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest spelling that reads back to `value`, always with a fraction or an
// exponent ("1.0", not "1"); `null` when the value is not finite.
void append_json_double(std::string& out, double value);

void append_json_int(std::string& out, std::int64_t value);
void append_json_uint(std::string& out, std::uint64_t value);

// How a reader message names a value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);

// The reader messages, built from their parts.
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t count, std::string_view expected);

}  // namespace tessary::models
