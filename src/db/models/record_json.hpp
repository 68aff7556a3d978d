// The JSON form of every record that crosses the command interface, written once: a record
// declares its name and its fields in order (RecordTraits), an enumeration its value names
// (EnumTraits), and the templates below write and read it.
//
// Writing: compact, every field in field order, null for a field without a value, never left out.
// Reading: strict kinds (an integer field takes only an integer token within its range, a text
// field only a string), the object form (keys visited in ascending byte order, unknown keys
// skipped, the first bad value ends the reading, then the first missing required field) and the
// positional form (an array of the field values in field order). Absent and null mean the same,
// except in Clearable fields, where absent keeps, null clears and a value sets.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "db/models/json_text.hpp"

namespace tessary::models {

// A field of an update record that can be left as stored, cleared, or set.
template <typename T>
class Clearable {
 public:
  Clearable() = default;  // not given: keep the stored value
  static Clearable cleared() {
    Clearable c;
    c.given_ = true;
    return c;
  }
  static Clearable set(T value) {
    Clearable c;
    c.given_ = true;
    c.value_ = std::move(value);
    return c;
  }

  bool is_given() const { return given_; }
  bool is_cleared() const { return given_ && !value_; }
  bool is_set() const { return value_.has_value(); }
  // The value to store when given: empty means NULL.
  const std::optional<T>& value() const { return value_; }

  bool operator==(const Clearable&) const = default;

 private:
  bool given_ = false;
  std::optional<T> value_;
};

template <typename Owner, typename Member>
struct FieldSpec {
  using owner_type = Owner;
  using member_type = Member;
  std::string_view key;
  Member Owner::*member;
  // A trailing field with a declared default may be left off the positional form.
  bool has_default = false;
};

template <typename Owner, typename Member>
constexpr FieldSpec<Owner, Member> field(std::string_view key, Member Owner::*member) {
  return {key, member, false};
}

template <typename Owner, typename Member>
constexpr FieldSpec<Owner, Member> field_with_default(std::string_view key, Member Owner::*member) {
  return {key, member, true};
}

// Specialise with `static constexpr std::string_view name` and `static constexpr auto fields()`
// returning a tuple of FieldSpec in field order.
template <typename T>
struct RecordTraits;

// Specialise with `static constexpr std::array<std::string_view, N> names` in declared order;
// the enumeration's values are 0 .. N-1 in that order.
template <typename T>
struct EnumTraits;

template <typename T>
concept Record = requires {
  RecordTraits<T>::name;
};

template <typename T>
concept Enumeration = std::is_enum_v<T> && requires {
  EnumTraits<T>::names;
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsClearable : std::false_type {};
template <typename T>
struct IsClearable<Clearable<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <typename Tuple, typename F, std::size_t... I>
constexpr void for_each_indexed(const Tuple& tuple, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(tuple)), ...);
}

template <typename Tuple, typename F>
constexpr void for_each_field(const Tuple& tuple, F&& f) {
  for_each_indexed(tuple, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else
    static_assert(sizeof(T) == 0, "unsupported integer kind");
}

}  // namespace detail

template <Record T>
std::string struct_name() {
  return "struct " + std::string(RecordTraits<T>::name);
}

template <Record T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(RecordTraits<T>::fields())>;
}

// What a reader message says it expected for a value of type T.
template <typename T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (detail::is_integer_v<T>)
    return std::string(detail::integer_name<T>());
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (detail::IsVector<T>::value)
    return "a sequence";
  else if constexpr (Enumeration<T>)
    return "string or map";
  else if constexpr (Record<T>)
    return struct_name<T>();
  else
    static_assert(sizeof(T) == 0, "type has no JSON form");
}

template <Enumeration E>
constexpr std::string_view enum_name(E value) {
  return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

// ---------------------------------------------------------------------------------------------
// Writing compact JSON text.

template <typename T>
void append_json(std::string& out, const T& value);

template <Record T>
void append_record(std::string& out, const T& record) {
  out.push_back('{');
  bool first = true;
  detail::for_each_field(RecordTraits<T>::fields(), [&](auto, const auto& spec) {
    if (!first) out.push_back(',');
    first = false;
    // Keys are camelCase identifiers: nothing in them needs escaping.
    out.push_back('"');
    out.append(spec.key);
    out.append("\":", 2);
    append_json(out, record.*(spec.member));
  });
  out.push_back('}');
}

template <typename T>
void append_json(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (detail::is_integer_v<T> && std::is_signed_v<T>) {
    append_json_int(out, value);
  } else if constexpr (detail::is_integer_v<T>) {
    append_json_uint(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_json_double(out, static_cast<double>(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value)
      append_json(out, *value);
    else
      out.append("null");
  } else if constexpr (detail::IsVector<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out.push_back(',');
      append_json(out, value[i]);
    }
    out.push_back(']');
  } else if constexpr (Enumeration<T>) {
    append_json_string(out, enum_name(value));
  } else if constexpr (Record<T>) {
    append_record(out, value);
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, JsonValue>) {
    // A JSON value carried inside a record is written as it is.
    out.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// The reply text of a record, a list of records, or any value with a JSON form. The buffer starts
// with room for 128 bytes and grows as needed.
template <typename T>
std::string to_json_text(const T& value) {
  std::string out;
  out.reserve(128);
  append_json(out, value);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Building a reply value (field order kept).

template <typename T>
JsonValue to_json_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || detail::is_integer_v<T>) {
    return JsonValue(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // A non-finite number has no JSON spelling: it is written as null.
    return std::isfinite(value) ? JsonValue(static_cast<double>(value)) : JsonValue(nullptr);
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? to_json_value(*value) : JsonValue(nullptr);
  } else if constexpr (detail::IsVector<T>::value) {
    JsonValue array = JsonValue::array();
    array.get_ref<JsonValue::array_t&>().reserve(value.size());
    for (const auto& element : value) array.push_back(to_json_value(element));
    return array;
  } else if constexpr (Enumeration<T>) {
    return JsonValue(std::string(enum_name(value)));
  } else if constexpr (Record<T>) {
    JsonValue object = JsonValue::object();
    detail::for_each_field(RecordTraits<T>::fields(), [&](auto, const auto& spec) {
      object.emplace(std::string(spec.key), to_json_value(value.*(spec.member)));
    });
    return object;
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, JsonValue>) {
    return JsonValue(value);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// ---------------------------------------------------------------------------------------------
// Reading from a parsed value.

template <typename T>
Status read_json(const Json& value, T& out);

template <Record T>
Status read_record_into(const Json& value, T& out);

namespace detail {

template <typename T>
Status read_integer(const Json& value, T& out) {
  using Limits = std::numeric_limits<T>;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(Limits::max())) {
      return fail(invalid_value(describe_found(value), integer_name<T>()));
    }
    out = static_cast<T>(number);
    return {};
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    const bool below = std::is_signed_v<T> ? number < static_cast<std::int64_t>(Limits::min()) : number < 0;
    const bool above = number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max());
    if (below || above) return fail(invalid_value(describe_found(value), integer_name<T>()));
    out = static_cast<T>(number);
    return {};
  }
  return fail(invalid_type(value, integer_name<T>()));
}

template <Enumeration E>
Status read_enum_name(std::string_view text, E& out) {
  constexpr auto& names = EnumTraits<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      out = static_cast<E>(i);
      return {};
    }
  }
  std::string message = "unknown variant `";
  message += text;
  message += "`, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) message += ", ";
    message += '`';
    message += names[i];
    message += '`';
  }
  return fail(std::move(message));
}

template <Enumeration E>
Status read_enum(const Json& value, E& out) {
  if (value.is_string()) return read_enum_name(value.get_ref<const std::string&>(), out);
  if (value.is_object()) {
    if (value.size() != 1) return fail(invalid_value("map", "map with a single key"));
    const auto entry = value.begin();
    if (auto named = read_enum_name(entry.key(), out); !named) return named;
    if (!entry.value().is_null()) return fail(invalid_type(entry.value(), "unit variant"));
    return {};
  }
  return fail(invalid_type(value, "string or map"));
}

// Reads one field's value as it appears under a present key or at a position.
template <typename M>
Status read_field_value(const Json& value, M& out) {
  if constexpr (IsOptional<M>::value) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename M::value_type inner{};
    if (auto read = read_json(value, inner); !read) return read;
    out = std::move(inner);
    return {};
  } else if constexpr (IsClearable<M>::value) {
    if (value.is_null()) {
      out = M::cleared();
      return {};
    }
    std::remove_cvref_t<decltype(*out.value())> inner{};
    if (auto read = read_json(value, inner); !read) return read;
    out = M::set(std::move(inner));
    return {};
  } else {
    return read_json(value, out);
  }
}

template <typename M>
constexpr bool is_required_member() {
  return !IsOptional<M>::value && !IsClearable<M>::value;
}

}  // namespace detail

template <typename T>
Status read_json(const Json& value, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    out = value.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
  } else if constexpr (detail::is_integer_v<T>) {
    return detail::read_integer(value, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return fail(invalid_type(value, expected_name<T>()));
    out = value.get<T>();
    return {};
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
      typename T::value_type item{};
      if (auto read = read_json(element, item); !read) return read;
      out.push_back(std::move(item));
    }
    return {};
  } else if constexpr (Enumeration<T>) {
    return detail::read_enum(value, out);
  } else if constexpr (Record<T>) {
    return read_record_into(value, out);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

template <Record T>
Status read_record_into(const Json& value, T& out) {
  constexpr auto fields = RecordTraits<T>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;

  if (value.is_object()) {
    std::array<bool, count> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {  // ascending byte order of keys
      const std::string& key = it.key();
      Status status;
      detail::for_each_field(fields, [&](auto index, const auto& spec) {
        if (spec.key != key) return;
        seen[index] = true;
        status = detail::read_field_value(*it, out.*(spec.member));
      });
      if (!status) return status;
    }
    Status missing;
    detail::for_each_field(fields, [&](auto index, const auto& spec) {
      using Member = typename std::remove_cvref_t<decltype(spec)>::member_type;
      if (missing && !seen[index] && detail::is_required_member<Member>() && !spec.has_default) {
        missing = fail(missing_field(spec.key));
      }
    });
    return missing;
  }

  if (value.is_array()) {
    const std::size_t given = value.size();
    Status status;
    detail::for_each_field(fields, [&](auto index, const auto& spec) {
      if (!status) return;
      if (index >= given) {
        if (!spec.has_default) {
          status = fail(invalid_length(given, struct_name<T>() + " with " + std::to_string(count) + " elements"));
        }
        return;
      }
      status = detail::read_field_value(value[index], out.*(spec.member));
    });
    if (!status) return status;
    if (given > count) return fail(invalid_length(given, "fewer elements in array"));
    return {};
  }

  return fail(invalid_type(value, struct_name<T>()));
}

// Reads a whole record, or its one error text.
template <Record T>
Result<T> read_record(const Json& value) {
  T record{};
  if (auto read = read_record_into(value, record); !read) return fail(std::move(read.error()));
  return record;
}

// Reads any value of a kind with a JSON form (records, lists, texts, numbers, flags).
template <typename T>
Result<T> read_value(const Json& value) {
  T result{};
  if (auto read = read_json(value, result); !read) return fail(std::move(read.error()));
  return result;
}

}  // namespace tessary::models
