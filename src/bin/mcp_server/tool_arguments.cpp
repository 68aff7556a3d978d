/*
 * Typed lookup of tool-call fields that answers with an empty optional instead of an error. The
 * getters for text, integers, numbers and booleans hand a kind check to first_of, which looks up
 * both keys through member, and integer32 narrows what integer found. The arguments are held by
 * reference, so the Json must outlive this object.
 */
#include "bin/mcp_server/tool_arguments.hpp"

#include <limits>

namespace tessary::mcp {
namespace {

std::optional<std::int64_t> read_integer(const Json& value) {
  // Tested first because is_number_integer is also true for unsigned values; 9223372036854775808,
  // one past the signed maximum, is refused here instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

const Json* ToolArguments::member(std::string_view key) const {
  // An empty key means no snake_case spelling was given, so a member named "" is never matched.
  if (key.empty() || !arguments_.is_object()) return nullptr;
  auto found = arguments_.find(key);
  return found == arguments_.end() ? nullptr : &*found;
}

template <typename T, typename Read>
std::optional<T> ToolArguments::first_of(std::string_view camel, std::string_view snake, Read read) const {
  for (std::string_view key : {camel, snake}) {
    if (const Json* value = member(key)) {
      // A value of the wrong kind does not end the search: null under the camelCase key and 5
      // under the snake_case key gives 5.
      if (auto result = read(*value)) return result;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ToolArguments::text(std::string_view camel, std::string_view snake) const {
  return first_of<std::string>(camel, snake, [](const Json& value) -> std::optional<std::string> {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  });
}

std::optional<std::int64_t> ToolArguments::integer(std::string_view camel, std::string_view snake) const {
  return first_of<std::int64_t>(camel, snake, read_integer);
}

std::optional<std::int32_t> ToolArguments::integer32(std::string_view camel, std::string_view snake) const {
  auto value = integer(camel, snake);
  if (!value) return std::nullopt;
  // Wraps instead of refusing: 4294967297 becomes 1 and 4294967295 becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value) & 0xFFFFFFFFu));
}

std::optional<double> ToolArguments::number(std::string_view camel, std::string_view snake) const {
  return first_of<double>(camel, snake, [](const Json& value) -> std::optional<double> {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
  });
}

std::optional<bool> ToolArguments::boolean(std::string_view camel, std::string_view snake) const {
  return first_of<bool>(camel, snake, [](const Json& value) -> std::optional<bool> {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
  });
}

bool ToolArguments::has(std::string_view camel, std::string_view snake) const {
  // Counting null lets a caller tell an explicit null from an omitted key, which text reports
  // alike.
  return member(camel) != nullptr || member(snake) != nullptr;
}

}  // namespace tessary::mcp
