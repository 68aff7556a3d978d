#include "app/router.hpp"

#include <exception>
#include <future>

#include "common/log.hpp"

namespace tessary::app {
namespace {

// Exceptions are bugs, but they must not cross the router: the request still gets its one answer.
Result<ReplyValue> run_guarded(const Operation& operation, CallArgs& args, const CallContext& call,
                               std::string_view name) {
  try {
    return operation(args, call);
  } catch (const std::exception& error) {
    spdlog::error("Command {} threw: {}", name, error.what());
    return fail("Failed to run " + std::string(name) + ": " + error.what());
  } catch (...) {
    spdlog::error("Command {} threw a non-standard exception", name);
    return fail("Failed to run " + std::string(name) + ": unexpected error");
  }
}

// Reads the arguments, runs the operation (or reports that none is bound) and answers once.
void handle(const CommandSpec& spec, const Operation* operation, const Json& args, const CallContext& call,
            const ReplyCallback& reply) {
  auto read = read_arguments(spec, args);
  if (!read) {
    reply(false, ReplyValue(std::move(read.error())));
    return;
  }
  if (operation == nullptr) {
    reply(false, ReplyValue(unbound_command_text(spec.name)));
    return;
  }
  auto result = run_guarded(*operation, *read, call, spec.name);
  if (result) {
    reply(true, std::move(*result));
  } else {
    reply(false, ReplyValue(std::move(result.error())));
  }
}

}  // namespace

namespace router_detail {

void check_signature(const CommandSpec& spec, const std::vector<ArgSpec>& params) {
  std::vector<ArgSpec> expected;
  for (const ArgSpec& arg : spec.args()) {
    if (!is_injected(arg.kind)) expected.push_back(arg);
  }
  bool matches = expected.size() == params.size();
  for (std::size_t i = 0; matches && i < params.size(); ++i) {
    matches = expected[i].kind == params[i].kind && expected[i].optional == params[i].optional;
  }
  if (!matches) {
    throw std::logic_error("Operation bound to " + describe_command(spec) +
                           " does not take its arguments in order with their kinds");
  }
}

std::array<std::size_t, kMaxArgs> value_positions(const CommandSpec& spec) {
  std::array<std::size_t, kMaxArgs> positions{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < spec.arg_count; ++i) {
    if (!is_injected(spec.arg_storage[i].kind)) positions[count++] = i;
  }
  return positions;
}

}  // namespace router_detail

Router::Router(Runtime& runtime) : runtime_(&runtime) {}

std::size_t Router::require_index(std::string_view name) const {
  auto index = find_command(name);
  if (!index) throw std::logic_error("No command named " + std::string(name) + " in the command table");
  return *index;
}

void Router::bind_operation(std::string_view name, Operation operation) {
  operations_[require_index(name)] = std::make_shared<const Operation>(std::move(operation));
}

bool Router::dispatch(std::string_view name, Json args, CallContext call, ReplyCallback reply) const {
  const auto index = find_command(name);
  if (!index) return false;
  const CommandSpec& spec = command_table()[*index];
  if (spec.mode == Mode::kSync) {
    handle(spec, operations_[*index].get(), args, call, reply);
    return true;
  }
  // The task owns the request and its reply, and keeps the operation alive; it reads its own
  // arguments, so an argument error of an asynchronous command also arrives through the task.
  runtime_->spawn([&spec, operation = operations_[*index], args = std::move(args), call = std::move(call),
                   reply = std::move(reply)] { handle(spec, operation.get(), args, call, reply); });
  return true;
}

Result<ReplyValue> Router::call(std::string_view name, Json args, CallContext call) const {
  auto answer = std::make_shared<std::promise<Result<ReplyValue>>>();
  auto answered = answer->get_future();
  const bool handled = dispatch(name, std::move(args), std::move(call), [answer](bool ok, ReplyValue value) {
    if (ok) {
      answer->set_value(std::move(value));
    } else {
      answer->set_value(fail(value.is_string() ? value.get<std::string>() : value.dump()));
    }
  });
  if (!handled) return fail(unknown_command_text(name));
  return answered.get();
}

bool Router::is_bound(std::string_view name) const {
  auto index = find_command(name);
  return index && operations_[*index] != nullptr;
}

std::vector<std::string_view> Router::list_unbound_commands() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (!operations_[i]) names.push_back(command_table()[i].name);
  }
  return names;
}

}  // namespace tessary::app
