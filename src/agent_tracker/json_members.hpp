// Typed reads of members of a parsed JSON object (simdjson DOM), where a value of another JSON
// type counts as absent. Shared by the readers that parse log lines in place.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::agent_tracker::json_members {

using simdjson::dom::element;
using simdjson::dom::object;

// The member `key` of `obj` as text, when it is one.
inline std::optional<std::string_view> text_member(const object& obj, std::string_view key) {
  std::string_view value;
  if (obj.at_key(key).get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

inline std::optional<object> object_member(const object& obj, std::string_view key) {
  object value;
  if (obj.at_key(key).get_object().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// A non-negative integer, when the member is one (negative, fractional or not a number: none).
inline std::optional<std::uint64_t> unsigned_member(const object& obj, std::string_view key) {
  element value;
  if (obj.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  switch (value.type()) {
    case simdjson::dom::element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case simdjson::dom::element_type::INT64: {
      const std::int64_t signed_value = value.get_int64().value_unsafe();
      if (signed_value < 0) return std::nullopt;
      return static_cast<std::uint64_t>(signed_value);
    }
    default:
      return std::nullopt;
  }
}

// A non-negative integer count; anything else is 0.
inline std::uint64_t count_member(const object& obj, std::string_view key) {
  return unsigned_member(obj, key).value_or(0);
}

// An integer within the signed 64-bit range, when the member is one.
inline std::optional<std::int64_t> int64_member(const object& obj, std::string_view key) {
  element value;
  if (obj.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  if (value.type() != simdjson::dom::element_type::INT64) return std::nullopt;
  return value.get_int64().value_unsafe();
}

// Any JSON number as a double (integers converted), when the member is one.
inline std::optional<double> number_member(const object& obj, std::string_view key) {
  element value;
  if (obj.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  switch (value.type()) {
    case simdjson::dom::element_type::DOUBLE:
      return value.get_double().value_unsafe();
    case simdjson::dom::element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64:
      return static_cast<double>(value.get_uint64().value_unsafe());
    default:
      return std::nullopt;
  }
}

}  // namespace tessary::agent_tracker::json_members
