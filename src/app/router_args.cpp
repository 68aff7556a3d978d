/*
 * Turns a request's JSON arguments into typed values and words the router's failures.
 * read_arguments walks the command's table entry, picks a reader from kReaders by the argument's
 * kind, and the reader fills the slot at the same position in CallArgs. A required argument that
 * is missing, or a value its reader refuses, ends the walk with a text that names the command and
 * the key.
 */
#include "app/router_args.hpp"

namespace tessary::app {
namespace {

using Reader = Status (*)(const Json&, ArgValue&);

template <std::size_t I>
Status read_alternative(const Json& value, ArgValue& out) {
  using Stored = std::variant_alternative_t<I, ArgValue>;
  // unique_ptr has an element_type, which marks a boxed record. Both branches read into a local
  // first, so a failed read leaves the slot as it was.
  if constexpr (requires { typename Stored::element_type; }) {
    auto read = std::make_unique<typename Stored::element_type>();
    if (auto status = models::read_json(value, *read); !status) return status;
    out.emplace<I>(std::move(read));
  } else {
    Stored read{};
    if (auto status = models::read_json(value, read); !status) return status;
    out.emplace<I>(std::move(read));
  }
  return {};
}

template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_alternative<I + 1>...};
}

// readers[kind - kText] reads a value of that kind.
constexpr auto kReaders = make_readers(std::make_index_sequence<std::variant_size_v<ArgValue> - 1>{});

}  // namespace

Result<CallArgs> read_arguments(const CommandSpec& spec, const Json& args) {
  CallArgs call;
  const bool has_keys = args.is_object();
  for (std::size_t i = 0; i < spec.arg_count; ++i) {
    const ArgSpec& arg = spec.arg_storage[i];
    if (is_injected(arg.kind)) continue;
    const auto found = has_keys ? args.find(arg.key) : args.end();
    // A null counts as not given just for an optional argument; a null for a required one goes on
    // to its reader.
    const bool given = has_keys && found != args.end() && !(arg.optional && found->is_null());
    if (!given) {
      if (arg.optional) continue;
      return fail(missing_argument_text(spec.name, arg.key));
    }
    // kI32 comes two after kText, so it picks kReaders[2], which is read_alternative<3> and fills
    // the std::int32_t alternative.
    const auto reader = kReaders[static_cast<std::size_t>(arg.kind) - static_cast<std::size_t>(ArgKind::kText)];
    if (auto status = reader(*found, call.values[i]); !status) {
      return fail(invalid_argument_text(spec.name, arg.key, status.error()));
    }
  }
  return call;
}

std::string unknown_command_text(std::string_view name) {
  std::string text = "Unknown command `";
  text += name;
  text += '`';
  return text;
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
  std::string text = "Command `";
  text += command;
  text += "` is missing its argument `";
  text += key;
  text += '`';
  return text;
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "Command `";
  text += command;
  text += "` got an invalid argument `";
  text += key;
  text += "`: ";
  text += reason;
  return text;
}

std::string unbound_command_text(std::string_view command) {
  std::string text = "Command `";
  text += command;
  text += "` is not available in this build";
  return text;
}

}  // namespace tessary::app
