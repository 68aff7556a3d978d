#include "app/router.hpp"

#include <malloc.h>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "app/later_answer.hpp"
#include "common/log.hpp"

namespace tessary::app {
namespace {

// Exceptions are bugs, but they must not cross the router: the request still gets its one answer.
Result<ReplyBody> run_guarded(const Operation& operation, CallArgs& args, const CallContext& call,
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

// The request whose operation runs on this thread, while it runs: answer_later() takes its answer
// from here. Set and cleared by handle(); operations may nest (a command calling another).
struct AnswerSlot {
  std::function<std::shared_ptr<LaterAnswer::Target>()> take;
  bool taken = false;
};
thread_local AnswerSlot* t_current_slot = nullptr;

// The taken answer: answers through `answer(ok, body, error_text)` on the first call, or with an
// error when dropped without one.
template <typename Answer>
class TakenAnswer final : public LaterAnswer::Target {
 public:
  TakenAnswer(Answer answer, std::string_view name) : answer_(std::move(answer)), name_(name) {}
  ~TakenAnswer() override {
    if (!answered_.exchange(true)) {
      spdlog::error("Command {} dropped its answer", name_);
      answer_(false, nullptr, "Failed to run " + name_ + ": the answer was lost");
    }
  }
  void give(Result<ReplyBody> result) override {
    if (answered_.exchange(true)) return;
    if (result) {
      answer_(true, &*result, std::string());
    } else {
      answer_(false, nullptr, std::move(result.error()));
    }
  }

 private:
  Answer answer_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

// Reads the arguments, runs the operation (or reports that none is bound) and answers once through
// `answer(ok, body, error_text)`, unless the operation took its answer to give it later. `answer`
// owns what it needs: a later answer is given after the caller has returned.
template <typename Answer>
void handle(const CommandSpec& spec, const Operation* operation, const Json& args, const CallContext& call,
            const Answer& answer) {
  auto read = read_arguments(spec, args);
  if (!read) {
    answer(false, nullptr, std::move(read.error()));
    return;
  }
  if (operation == nullptr) {
    answer(false, nullptr, unbound_command_text(spec.name));
    return;
  }
  AnswerSlot slot{[&answer, &spec] { return std::make_shared<TakenAnswer<Answer>>(answer, spec.name); }};
  AnswerSlot* const outer = std::exchange(t_current_slot, &slot);
  auto result = run_guarded(*operation, *read, call, spec.name);
  t_current_slot = outer;
  if (slot.taken) return;  // the operation answers later; its result is not the answer
  if (result) {
    answer(true, &*result, std::string());
  } else {
    answer(false, nullptr, std::move(result.error()));
  }
}

// Whether the value holds more than `limit` values, itself and nested ones counted; looks at no
// more than that many.
bool holds_more_values_than(const Json& value, std::size_t limit) {
  std::size_t seen = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    ++seen;
    if (next->is_structured()) {
      if (seen + pending.size() + next->size() > limit) return true;
      for (const Json& element : *next) pending.push_back(&element);
    }
  }
  return false;
}

// Arguments of this many values and more (a page may send a million small objects) are freed on
// the blocking pool, and the freed memory handed back to the system there: freeing them one by one
// would hold the calling thread, for a page's call the main thread, for a long while.
constexpr std::size_t kFreeElsewhereValues = 4096;

}  // namespace

LaterAnswer answer_later() {
  AnswerSlot* slot = t_current_slot;
  if (slot == nullptr || slot->taken) throw std::logic_error("answer_later() called outside a command's operation");
  slot->taken = true;
  return LaterAnswer(slot->take());
}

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

std::string reply_to_text(const ReplyValue& value) {
  return value.dump(-1, ' ', false, ReplyValue::error_handler_t::replace);
}

Router::Router(Runtime& runtime) : runtime_(&runtime) {}

std::size_t Router::require_index(std::string_view name) const {
  auto index = find_command(name);
  if (!index) throw std::logic_error("No command named " + std::string(name) + " in the command table");
  return *index;
}

void Router::bind_operation(std::string_view name, Operation operation) {
  operations_[require_index(name)] = std::make_shared<const Operation>(std::move(operation));
}

template <typename Reply, typename Answer>
bool Router::route(std::string_view name, Json args, CallContext call, Reply reply, Answer answer) const {
  const auto index = find_command(name);
  if (!index) return false;
  const CommandSpec& spec = command_table()[*index];
  if (spec.mode == Mode::kSync) {
    handle(spec, operations_[*index].get(), args, call, [reply, answer](bool ok, const ReplyBody* body, std::string error) {
      answer(reply, ok, body, std::move(error));
    });
    if (holds_more_values_than(args, kFreeElsewhereValues)) {
      boost::asio::post(runtime_->blocking_pool(), [freed = std::make_shared<Json>(std::move(args))]() mutable {
        freed.reset();
        ::malloc_trim(0);  // the allocator would keep what was freed
      });
    }
    return true;
  }
  // The task owns the request and its reply, and keeps the operation alive; it reads its own
  // arguments, so an argument error of an asynchronous command also arrives through the task.
  runtime_->spawn([&spec, operation = operations_[*index], args = std::move(args), call = std::move(call),
                   reply = std::move(reply), answer] {
    // The answer owns a copy of the reply: an answer given later comes after this task has ended.
    handle(spec, operation.get(), args, call, [reply, answer](bool ok, const ReplyBody* body, std::string error) {
      answer(reply, ok, body, std::move(error));
    });
  });
  return true;
}

bool Router::dispatch(std::string_view name, Json args, CallContext call, ReplyCallback reply) const {
  return route(name, std::move(args), std::move(call), std::move(reply),
               [](const ReplyCallback& to, bool ok, const ReplyBody* body, std::string error) {
                 if (ok) {
                   to(true, body->to_value());
                 } else {
                   to(false, ReplyValue(std::move(error)));
                 }
               });
}

bool Router::dispatch_text(std::string_view name, Json args, CallContext call, TextReplyCallback reply) const {
  return route(name, std::move(args), std::move(call), std::move(reply),
               [](const TextReplyCallback& to, bool ok, const ReplyBody* body, std::string error) {
                 to(ok, ok ? body->to_text() : std::move(error));
               });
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
