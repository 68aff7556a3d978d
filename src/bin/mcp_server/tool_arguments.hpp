// Reading the `arguments` of a tool call. A value counts only when it has the kind the field
// needs; anything else counts as absent. A field may have a camelCase and a snake_case key; the
// camelCase key is tried first. Arguments that are not an object have no members at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bin/mcp_server/json_output.hpp"

namespace tessary::mcp {

class ToolArguments {
 public:
  explicit ToolArguments(const Json& arguments) : arguments_(arguments) {}

  // A JSON string.
  std::optional<std::string> text(std::string_view camel, std::string_view snake = {}) const;
  // A JSON number written without fraction or exponent that fits a signed 64-bit integer.
  std::optional<std::int64_t> integer(std::string_view camel, std::string_view snake = {}) const;
  // An integer as above, of which the low 32 bits are kept as a signed value.
  std::optional<std::int32_t> integer32(std::string_view camel, std::string_view snake = {}) const;
  // Any JSON number.
  std::optional<double> number(std::string_view camel, std::string_view snake = {}) const;
  std::optional<bool> boolean(std::string_view camel, std::string_view snake = {}) const;

  // True when either key is present at all, null included.
  bool has(std::string_view camel, std::string_view snake = {}) const;

 private:
  const Json* member(std::string_view key) const;
  template <typename T, typename Read>
  std::optional<T> first_of(std::string_view camel, std::string_view snake, Read read) const;

  const Json& arguments_;
};

}  // namespace tessary::mcp
