// Reading a command's arguments from the request's argument object: each by its camelCase key, in
// the table's order, by its kind; the first missing or ill-typed argument ends the reading with a
// text naming the command and the key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/router_table.hpp"
#include "common/result.hpp"
#include "db/models/chat_message.hpp"
#include "db/models/environment_variables.hpp"
#include "db/models/library.hpp"
#include "db/models/pack.hpp"
#include "db/models/schedule.hpp"
#include "db/models/settings.hpp"

namespace tessary::app {

using Json = models::Json;

// One argument's value. monostate: injected, or optional and not given. The other alternatives
// are in the order of ArgKind from kText on; records are boxed so that a request's arguments stay
// small whatever records the table names.
using ArgValue =
    std::variant<std::monostate, std::string, bool, std::int32_t, std::int64_t, std::uint16_t, std::uint32_t,
                 std::uint64_t, float, double, std::vector<std::uint32_t>, std::vector<models::ChatMessage>,
                 std::unique_ptr<models::CreateSnippetInput>, std::unique_ptr<models::UpdateSnippetInput>,
                 std::unique_ptr<models::CreateFolderInput>, std::unique_ptr<models::UpdateFolderInput>,
                 std::unique_ptr<models::CreateTagInput>, std::unique_ptr<models::UpdateTagInput>,
                 std::unique_ptr<models::UpdateSettingsInput>, std::unique_ptr<models::ImportData>,
                 std::unique_ptr<models::RecordUsageInput>, std::unique_ptr<models::CommandPackContent>,
                 std::unique_ptr<models::InstalledPackInfo>, std::unique_ptr<models::CreateScheduleInput>,
                 std::unique_ptr<models::UpdateScheduleInput>, models::EnvironmentVariables, models::VariableValues>;

static_assert(std::variant_size_v<ArgValue> == kArgKindCount - 1, "one alternative per readable kind");

// The arguments of one request, at the positions of the table entry.
struct CallArgs {
  std::array<ArgValue, kMaxArgs> values;
};

// How a value of type T is held in ArgValue.
template <typename T>
using StoredArg = std::conditional_t<models::Record<T>, std::unique_ptr<T>, T>;

namespace detail {
template <typename T, std::size_t I = 0>
constexpr std::size_t alternative_index() {
  if constexpr (I >= std::variant_size_v<ArgValue>) {
    return std::variant_npos;
  } else if constexpr (std::is_same_v<std::variant_alternative_t<I, ArgValue>, T>) {
    return I;
  } else {
    return alternative_index<T, I + 1>();
  }
}
}  // namespace detail

// Whether T is the value type of an argument kind, and which.
template <typename T>
constexpr bool has_arg_kind =
    detail::alternative_index<StoredArg<T>>() != std::variant_npos&& detail::alternative_index<StoredArg<T>>() > 0;

template <typename T>
constexpr ArgKind arg_kind_of() {
  static_assert(has_arg_kind<T>, "no argument kind reads this type");
  return static_cast<ArgKind>(detail::alternative_index<StoredArg<T>>() - 1 + static_cast<std::size_t>(ArgKind::kText));
}

// Moves the value of type T out of an argument read as T's kind.
template <typename T>
T take_arg(ArgValue& value) {
  if constexpr (models::Record<T>) {
    return std::move(*std::get<std::unique_ptr<T>>(value));
  } else {
    return std::move(std::get<T>(value));
  }
}

// Reads every argument of `spec` from `args` (a JSON object; anything else holds no keys).
Result<CallArgs> read_arguments(const CommandSpec& spec, const Json& args);

// The texts of the router's own failures.
std::string unknown_command_text(std::string_view name);
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string unbound_command_text(std::string_view command);

}  // namespace tessary::app
