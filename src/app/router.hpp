// The command router: the one entry point of the command interface. It looks a command name up in
// the fixed table (router_table.hpp), reads the arguments from the request's JSON object by their
// camelCase keys in table order (router_args.hpp), runs the bound operation and answers exactly
// once: synchronous commands before dispatch() returns, on the calling thread; asynchronous ones
// later, from a detached task on the Runtime's worker pool, in whatever order they finish. Error
// texts of operations pass through unchanged; the router keeps no state of its own per request.
// dispatch() answers with a ReplyValue (records keep their field order); dispatch_text() answers
// with the reply text itself, written from the result in one pass, which is what a page receives.
//
// Binding a command family (src/commands/<family>.cpp):
//
//   void bind_snippet_commands(app::Router& router) {
//     router.bind("get_snippet", [](std::string id) -> Result<models::SnippetWithTags> { ... });
//     router.bind("get_snippets", [](std::optional<std::string> folder_id) { ... });
//     router.bind("set_window_opacity", [](const app::CallContext& call, double opacity) -> Status { ... });
//   }
//
//   - The parameters are the command's non-injected arguments in table order, each of the type its
//     kind reads into (text: std::string, flag: bool, i32: std::int32_t, u16: std::uint16_t, f64:
//     double, list of u32: std::vector<std::uint32_t>, records: the models:: type), wrapped in
//     std::optional when the argument is optional. A command with an injected `app` or `window`
//     may take `const CallContext&` first. bind() checks the signature against the table and
//     throws std::logic_error on a mismatch, so a family's own test catches it.
//   - The result may be void, Status, Result<T> or a plain T; T is anything with a JSON form:
//     records with RecordTraits (db/models/record_json.hpp; a family's own result records declare
//     theirs the same way), texts, numbers, flags, std::optional, std::vector, maps (integer keys
//     are written as decimal text), models::Json or ReplyValue (answered unchanged).
//   - Declare the family's binder in its own header and add one call to bind_all_commands() in
//     router_families.cpp. The table is never edited to plug in.
//   - Until a command is bound it answers unbound_command_text(); list_unbound_commands() names
//     those left, and tests/router holds that list.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/router_args.hpp"
#include "app/router_table.hpp"
#include "app/runtime.hpp"
#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::app {

// What the router knows of the caller: the label of the window whose page sent the request
// ("main", "palette", "toast-3"; empty when called from C++ without a window). It stands for the
// injected `app` and `window` arguments.
struct CallContext {
  std::string window_label;
};

// A reply value keeps the field order of records (a callback that takes nlohmann::json instead
// still compiles, but its objects are sorted by key).
using ReplyValue = models::JsonValue;
// Called exactly once per handled request: ok with the result, or not ok with the error text as a
// JSON string.
using ReplyCallback = std::function<void(bool ok, ReplyValue value_or_error_text)>;

// Called exactly once per handled request with the reply text itself: ok with the result written
// in one pass into one buffer, or not ok with the error text as it is.
using TextReplyCallback = std::function<void(bool ok, std::string json_text_or_error_text)>;

// The reply text handed to the page: compact, keys in field order, floats with a fraction or an
// exponent, non-finite numbers as null; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string reply_to_text(const ReplyValue& value);

// Turns an operation's result into the reply value.
template <typename T>
ReplyValue to_reply_value(const T& value);

// An operation's result, kept as it was returned until the caller asks for a reply value or for
// the reply text.
class ReplyBody {
 public:
  ReplyBody() : ReplyBody(of(nullptr)) {}  // answers null

  template <typename T>
  static ReplyBody of(T value);

  ReplyValue to_value() const { return render_value_(result_.get()); }
  // The reply text, written in one pass into one buffer whose first reservation is 128 bytes.
  std::string to_text() const {
    std::string text;
    text.reserve(128);
    render_text_(result_.get(), text);
    return text;
  }

 private:
  ReplyBody(std::shared_ptr<const void> result, ReplyValue (*render_value)(const void*),
            void (*render_text)(const void*, std::string&))
      : result_(std::move(result)), render_value_(render_value), render_text_(render_text) {}

  std::shared_ptr<const void> result_;
  ReplyValue (*render_value_)(const void*) = nullptr;
  void (*render_text_)(const void*, std::string&) = nullptr;
};

// A bound operation, with its arguments already read.
using Operation = std::function<Result<ReplyBody>(CallArgs& args, const CallContext& call)>;

class Router {
 public:
  explicit Router(Runtime& runtime);

  // Binds the operation of one table command (see the header comment). Binding happens at
  // start-up, before the first request; a second binding replaces the first.
  template <typename F>
  void bind(std::string_view name, F operation);

  // Binds an operation that works on the read arguments directly.
  void bind_operation(std::string_view name, Operation operation);

  // Routes one request. Returns false, without answering and without running anything, for a
  // name that is not in the table (the caller answers it, e.g. with unknown_command_text()).
  bool dispatch(std::string_view name, Json args, CallContext call, ReplyCallback reply) const;
  // The same, answering with the reply text (the host hands it to the page as it is).
  bool dispatch_text(std::string_view name, Json args, CallContext call, TextReplyCallback reply) const;

  // Dispatches and waits for the answer: the result, or the error text (also for an unknown
  // name). For tests and C++ callers; never call it for an asynchronous command from a worker.
  Result<ReplyValue> call(std::string_view name, Json args = Json::object(), CallContext call = {}) const;

  bool is_bound(std::string_view name) const;
  std::vector<std::string_view> list_unbound_commands() const;

  // The runtime the asynchronous commands run on (families hand blocking work to its pool).
  Runtime& runtime() const { return *runtime_; }

 private:
  std::size_t require_index(std::string_view name) const;
  template <typename Reply, typename Answer>
  bool route(std::string_view name, Json args, CallContext call, Reply reply, Answer answer) const;

  Runtime* runtime_;
  std::array<std::shared_ptr<const Operation>, kCommandCount> operations_{};
};

// Binds every command family that has landed (router_families.cpp).
void bind_all_commands(Router& router);

// ---------------------------------------------------------------------------------------------
// Implementation of the typed binding.

namespace router_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<std::expected<T, std::string>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using params = std::tuple<A...>;
};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <typename P>
using Plain = std::remove_cvref_t<P>;

template <typename Params>
constexpr bool takes_context() {
  if constexpr (std::tuple_size_v<Params> == 0)
    return false;
  else
    return std::is_same_v<Plain<std::tuple_element_t<0, Params>>, CallContext>;
}

// The kind and optionality a parameter type reads as.
template <typename P>
constexpr ArgSpec param_spec() {
  using T = Plain<P>;
  if constexpr (IsOptional<T>::value) {
    return ArgSpec{{}, arg_kind_of<typename T::value_type>(), true};
  } else {
    return ArgSpec{{}, arg_kind_of<T>(), false};
  }
}

template <typename Params, std::size_t First, std::size_t... I>
std::vector<ArgSpec> param_specs(std::index_sequence<I...>) {
  return {param_spec<std::tuple_element_t<First + I, Params>>()...};
}

void check_signature(const CommandSpec& spec, const std::vector<ArgSpec>& params);

// The table positions of the non-injected arguments, in order.
std::array<std::size_t, kMaxArgs> value_positions(const CommandSpec& spec);

template <typename P>
Plain<P> take_param(ArgValue& value) {
  using T = Plain<P>;
  if constexpr (IsOptional<T>::value) {
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return T(take_arg<typename T::value_type>(value));
  } else {
    return take_arg<T>(value);
  }
}

template <typename R>
Result<ReplyBody> to_reply_result(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!result) return fail(std::move(result.error()));
    return ReplyBody::of(nullptr);
  } else if constexpr (IsResult<T>::value) {
    if (!result) return fail(std::move(result.error()));
    return ReplyBody::of(std::move(*result));
  } else {
    return ReplyBody::of(std::forward<R>(result));
  }
}

template <typename F, typename Params, bool WithContext, std::size_t... I>
Result<ReplyBody> invoke(const F& operation, CallArgs& args, const CallContext& call,
                         const std::array<std::size_t, kMaxArgs>& positions, std::index_sequence<I...>) {
  constexpr std::size_t first = WithContext ? 1 : 0;
  using R = typename Signature<F>::result;
  if constexpr (std::is_void_v<R>) {
    if constexpr (WithContext) {
      operation(call, take_param<std::tuple_element_t<first + I, Params>>(args.values[positions[I]])...);
    } else {
      operation(take_param<std::tuple_element_t<first + I, Params>>(args.values[positions[I]])...);
    }
    return ReplyBody::of(nullptr);
  } else if constexpr (WithContext) {
    return to_reply_result(
        operation(call, take_param<std::tuple_element_t<first + I, Params>>(args.values[positions[I]])...));
  } else {
    return to_reply_result(
        operation(take_param<std::tuple_element_t<first + I, Params>>(args.values[positions[I]])...));
  }
}

}  // namespace router_detail

template <typename T>
ReplyValue to_reply_value(const T& value) {
  using namespace router_detail;
  if constexpr (std::is_same_v<T, ReplyValue>) {
    return value;
  } else if constexpr (std::is_same_v<T, models::Json>) {
    return ReplyValue(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
    return ReplyValue(nullptr);
  } else if constexpr (IsOptional<T>::value) {
    return value ? to_reply_value(*value) : ReplyValue(nullptr);
  } else if constexpr (IsVector<T>::value) {
    using Element = typename T::value_type;
    if constexpr (models::Record<Element> || models::Enumeration<Element> || std::is_arithmetic_v<Element> ||
                  std::is_same_v<Element, std::string>) {
      return models::to_json_value(value);
    } else {
      ReplyValue array = ReplyValue::array();
      for (const auto& element : value) array.push_back(to_reply_value(element));
      return array;
    }
  } else if constexpr (IsMap<T>::value) {
    ReplyValue object = ReplyValue::object();
    for (const auto& [key, element] : value) {
      if constexpr (std::is_integral_v<typename T::key_type>) {
        object.emplace(std::to_string(key), to_reply_value(element));
      } else {
        object.emplace(std::string(key), to_reply_value(element));
      }
    }
    return object;
  } else {
    return models::to_json_value(value);
  }
}

template <typename T>
ReplyBody ReplyBody::of(T value) {
  auto render_value = [](const void* result) { return to_reply_value(*static_cast<const T*>(result)); };
  auto render_text = [](const void* result, std::string& out) {
    const T& typed = *static_cast<const T*>(result);
    if constexpr (std::is_same_v<T, ReplyValue>) {
      out += reply_to_text(typed);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      out += "null";
    } else if constexpr (models::has_json_form<T>()) {
      models::append_json(out, typed);
    } else {
      out += reply_to_text(to_reply_value(typed));
    }
  };
  return ReplyBody(std::make_shared<const T>(std::move(value)), render_value, render_text);
}

template <typename F>
void Router::bind(std::string_view name, F operation) {
  using Sig = router_detail::Signature<F>;
  using Params = typename Sig::params;
  constexpr bool with_context = router_detail::takes_context<Params>();
  constexpr std::size_t first = with_context ? 1 : 0;
  constexpr std::size_t count = std::tuple_size_v<Params> - first;

  const std::size_t index = require_index(name);
  const CommandSpec& spec = command_table()[index];
  router_detail::check_signature(spec, router_detail::param_specs<Params, first>(std::make_index_sequence<count>{}));
  const auto positions = router_detail::value_positions(spec);

  bind_operation(name, [operation = std::move(operation), positions](CallArgs& args, const CallContext& call) {
    return router_detail::invoke<F, Params, with_context>(operation, args, call, positions,
                                                          std::make_index_sequence<count>{});
  });
}

}  // namespace tessary::app
