// How tessary-mcp writes JSON: object members in ascending byte order of their names (nlohmann's
// default object keeps them so), UTF-8 written as is, floating-point numbers in shortest
// round-trip form with a fraction or exponent. Each byte that is not part of well-formed UTF-8 is
// written as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tessary::mcp {

using Json = nlohmann::json;

// No spaces, no newlines: the form of every envelope on the wire.
std::string write_compact(const Json& value);

// Two spaces per level, one member or element per line: the text of a tool result.
std::string write_pretty(const Json& value);

// Appends `value` in the pretty form as if it stood `depth` levels deep.
void append_pretty(std::string& out, const Json& value, int depth);

// Appends an object in the pretty form from its members, without building it first: for large
// lists of rows. The members must be in the order sort_members gives them.
struct Member {
  std::string_view name;
  const Json* value;
};
void sort_members(std::vector<Member>& members);
void append_pretty_object(std::string& out, const std::vector<Member>& members, int depth);

}  // namespace tessary::mcp
