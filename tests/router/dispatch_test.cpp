// The router from C++, without any window: argument reading by key and kind, the first failing
// argument only, synchronous answers before dispatch returns, asynchronous answers from their
// tasks in any order, exactly one answer per request, error texts passed through unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/router.hpp"
#include "support/log_capture.hpp"

namespace tessary::app {
namespace {

using models::Tag;

// Drives the router by binding small lambdas under command names, sending them JSON arguments and
// comparing the reply or error text. The fixture owns the runtime and the router, and gtest builds
// a new fixture for each test, so bindings never carry over and a test has to bind a command
// before requesting it. Tests of values and errors mostly use `call`, which hands the answer back
// as its result. Tests of threads, order and answer counts use `dispatch`, which delivers the
// answer to a callback; where that happens on another thread, a promise holds the test until the
// answer is in.
class RouterTest : public ::testing::Test {
 protected:
  Json args(const char* text) { return Json::parse(text); }

  // Folds both outcomes into one string, so a request that succeeds where an error was expected
  // fails the comparison with its reply visible, as in `<ok: null>`.
  std::string error_of(std::string_view name, const char* arguments) {
    auto answer = router_.call(name, args(arguments));
    return answer ? "<ok: " + answer->dump() + ">" : answer.error();
  }

  // Declared before `router_`, which takes it in its initializer. Members are destroyed in reverse
  // order, so the router goes first, while the runtime still exists. The runtime must be able to
  // run two tasks at once, or the test that blocks one request until another has answered would
  // hang.
  Runtime runtime_{4, 1};
  Router router_{runtime_};
};

TEST_F(RouterTest, TagListAnswersWhateverTheArgumentObjectHolds) {
  router_.bind("get_tags", [] { return std::vector<Tag>{{"tag-1", "ops", std::nullopt}}; });
  // The bound lambda takes no parameters, so even an array, `null` or a bare number in place of
  // the object must not cause an argument error.
  for (const char* arguments : {"{}", R"({"x":1,"folderId":null})", "[]", "null", "7"}) {
    auto answer = router_.call("get_tags", args(arguments));
    ASSERT_TRUE(answer) << answer.error();
    // The empty color is written out as `null`; the key is not dropped from the reply.
    EXPECT_EQ(answer->dump(), R"([{"id":"tag-1","name":"ops","color":null}])");
  }
}

TEST_F(RouterTest, OptionalArgumentIsAbsentUnderAnotherKeyOrNull) {
  std::vector<std::optional<std::string>> seen;
  router_.bind("get_snippets", [&](std::optional<std::string> folder_id) {
    seen.push_back(folder_id);
    return std::vector<models::SnippetWithTags>{};
  });
  // Traced in order: the snake_case key is not the one looked up, so it reads as absent; an
  // explicit null and a missing key read as absent too; only `folderId` with a string yields "f".
  // A misspelled key of an optional argument is therefore no error, and the call still succeeds.
  for (const char* arguments : {R"({"folder_id":"f"})", R"({"folderId":null})", "{}", R"({"folderId":"f"})"}) {
    ASSERT_TRUE(router_.call("get_snippets", args(arguments)));
  }
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt, "f"}));
}

// One bad request and the exact error text it must produce. `name` becomes the suffix of the gtest
// case name, so it has to be unique and made of letters, digits and underscores.
struct ArgumentErrorCase {
  const char* name;
  const char* command;
  const char* arguments;
  std::string message;
};

// Inherits both bases to get the router fixture together with `GetParam`.
class ArgumentErrors : public RouterTest, public ::testing::WithParamInterface<ArgumentErrorCase> {};

// Every command here is bound to an operation that must not run.
TEST_P(ArgumentErrors, FailBeforeTheOperationRuns) {
  // Atomic because an operation of an asynchronous command would run on another thread.
  std::atomic<int> runs = 0;
  // The parameter types of these lambdas must agree with the command table, since `bind` throws
  // `std::logic_error` otherwise. The result type is freer: other tests bind this same command
  // with a different one.
  router_.bind("get_snippet", [&](std::string) -> Status {
    ++runs;
    return {};
  });
  router_.bind("update_snippet", [&](std::string, models::UpdateSnippetInput) -> Status {
    ++runs;
    return {};
  });
  router_.bind("create_snippet", [&](models::CreateSnippetInput) -> Status {
    ++runs;
    return {};
  });
  // The integer width of the parameter sets the accepted range and the kind named in the error:
  // 70000 exceeds the 65535 that fits in 16 bits, hence "expected u16".
  router_.bind("resize_terminal", [&](std::string, std::uint16_t, std::uint16_t) -> Status {
    ++runs;
    return {};
  });
  router_.bind("check_process_alive", [&](std::uint32_t) {
    ++runs;
    return true;
  });
  router_.bind("get_recent_snippets", [&](std::int32_t) -> Status {
    ++runs;
    return {};
  });
  router_.bind("read_directory", [&](std::string, bool) -> Status {
    ++runs;
    return {};
  });
  router_.bind("create_schedule", [&](models::CreateScheduleInput) -> Status {
    ++runs;
    return {};
  });
  router_.bind("schedule_chat_cli", [&](std::string, std::string) -> Status {
    ++runs;
    return {};
  });
  router_.bind("map_pids_to_session_files", [&](std::vector<std::uint32_t>) -> Status {
    ++runs;
    return {};
  });
  EXPECT_EQ(error_of(GetParam().command, GetParam().arguments), GetParam().message);
  // The right error text alone would not prove that the operation was skipped, so the counter is
  // checked as well.
  EXPECT_EQ(runs, 0);
}

// A key in the wrong case, or an array in place of the object, counts as a missing argument, while
// a null for a required one is an invalid type. Order follows the command table and not the
// request: with `{"rows":-1,"cols":"80"}` both values are bad, yet the absent `sessionId` is
// reported because it comes first. Integers are judged by how the number is written, so `3.0` and
// `3e0` are both refused as floating point. Errors inside a record or list carry the name of the
// outer argument, such as `input` or `pids`.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentErrors,
    ::testing::Values(
        ArgumentErrorCase{"key_in_capitals", "get_snippet", R"({"ID":"snp-1"})",
                          "Command `get_snippet` is missing its argument `id`"},
        ArgumentErrorCase{"null_required", "get_snippet", R"({"id":null})",
                          "Command `get_snippet` got an invalid argument `id`: invalid type: null, expected a string"},
        ArgumentErrorCase{"not_an_object", "get_snippet", R"(["snp-1"])",
                          "Command `get_snippet` is missing its argument `id`"},
        ArgumentErrorCase{"only_first_failure", "update_snippet", "{}",
                          "Command `update_snippet` is missing its argument `id`"},
        ArgumentErrorCase{"record_fields_at_top_level", "create_snippet", R"({"title":"t","command":"c"})",
                          "Command `create_snippet` is missing its argument `input`"},
        ArgumentErrorCase{"record_reader_reason", "create_snippet", R"({"input":{"title":"t"}})",
                          "Command `create_snippet` got an invalid argument `input`: missing field `command`"},
        ArgumentErrorCase{"u16_out_of_range", "resize_terminal", R"({"sessionId":"s","cols":70000,"rows":24})",
                          "Command `resize_terminal` got an invalid argument `cols`: invalid value: integer `70000`, "
                          "expected u16"},
        ArgumentErrorCase{"first_failing_in_table_order", "resize_terminal", R"({"rows":-1,"cols":"80"})",
                          "Command `resize_terminal` is missing its argument `sessionId`"},
        ArgumentErrorCase{"negative_unsigned", "check_process_alive", R"({"pid":-1})",
                          "Command `check_process_alive` got an invalid argument `pid`: invalid value: integer `-1`, "
                          "expected u32"},
        ArgumentErrorCase{"fraction_for_i32", "get_recent_snippets", R"({"limit":2.5})",
                          "Command `get_recent_snippets` got an invalid argument `limit`: invalid type: floating point "
                          "`2.5`, expected i32"},
        ArgumentErrorCase{"number_for_flag", "read_directory", R"({"path":"/","showHidden":1})",
                          "Command `read_directory` got an invalid argument `showHidden`: invalid type: integer `1`, "
                          "expected a boolean"},
        ArgumentErrorCase{"record_integer_kind", "create_schedule",
                          R"({"input":{"name":"n","command":"c","cronExpression":"x","retryCount":3.0}})",
                          "Command `create_schedule` got an invalid argument `input`: invalid type: floating point "
                          "`3.0`, expected i32"},
        ArgumentErrorCase{"record_integer_exponent", "create_schedule",
                          R"({"input":{"name":"n","command":"c","cronExpression":"x","retryCount":3e0}})",
                          "Command `create_schedule` got an invalid argument `input`: invalid type: floating point "
                          "`3.0`, expected i32"},
        ArgumentErrorCase{"list_element_kind", "map_pids_to_session_files", R"({"pids":[1,"2"]})",
                          "Command `map_pids_to_session_files` got an invalid argument `pids`: invalid type: string "
                          "\"2\", expected u32"},
        ArgumentErrorCase{"async_missing_argument", "schedule_chat_cli", R"({"provider":"claude"})",
                          "Command `schedule_chat_cli` is missing its argument `prompt`"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(RouterTest, RepliesOfTheCommonShapes) {
  router_.bind("delete_snippet", [](std::string) -> Status { return {}; });
  router_.bind("toggle_snippet_pin", [](std::string id) -> Result<bool> { return id == "pinned"; });
  router_.bind("get_current_owner", [] { return std::string("LOCAL_ANONYMOUS"); });
  router_.bind("get_settings", [] { return models::Settings::defaults(); });
  router_.bind("detect_session_agent", [](std::string) { return std::optional<std::string>(); });

  // A successful `Status` has no value to send, so it answers `null`, the same text an empty
  // optional gives below.
  EXPECT_EQ(router_.call("delete_snippet", args(R"({"id":"x"})"))->dump(), "null");
  EXPECT_EQ(router_.call("toggle_snippet_pin", args(R"({"id":"pinned"})"))->dump(), "true");
  EXPECT_EQ(router_.call("get_current_owner")->dump(), R"("LOCAL_ANONYMOUS")");
  EXPECT_EQ(router_.call("get_settings")->dump(), models::to_json_text(models::Settings::defaults()));
  EXPECT_EQ(router_.call("detect_session_agent", args(R"({"sessionId":"s"})"))->dump(), "null");
}

TEST_F(RouterTest, ReplyTextKeepsFieldOrderAndSurvivesBrokenText) {
  // The byte FF can't occur in valid UTF-8, which makes this name unwritable as it stands.
  router_.bind("get_tag", [](std::string id) { return models::Tag{id, std::string("bad \xFF byte"), std::nullopt}; });
  auto answer = router_.call("get_tag", args(R"({"id":"tag-1"})"));
  ASSERT_TRUE(answer) << answer.error();
  // The bad byte is replaced by U+FFFD, encoded as EF BF BD, and the rest of the name is kept. The
  // text comes from `reply_to_text`, not from the `dump()` used in the other tests.
  EXPECT_EQ(reply_to_text(*answer), "{\"id\":\"tag-1\",\"name\":\"bad \xEF\xBF\xBD byte\",\"color\":null}");
}

// The text path writes the reply in one pass, with the same text as the value path.
TEST_F(RouterTest, TextRepliesMatchTheValuePath) {
  router_.bind("get_settings", [] { return models::Settings::defaults(); });
  router_.bind("get_tag", [](std::string id) { return models::Tag{id, std::string("bad \xFF byte"), std::nullopt}; });
  router_.bind("get_session_names", [] { return std::map<std::string, std::string>{{"s1", "first"}}; });
  // Key "b" stands before "a" so that the texts would differ if one path sorted keys and the other
  // kept their order.
  router_.bind("get_mcp_config_json", [] { return Json::parse(R"({"b":1,"a":[1.5,null]})"); });
  router_.bind("delete_tag", [](std::string) -> Status { return fail("Failed to delete tag: locked"); });

  struct Request {
    const char* name;
    const char* arguments;
  };
  for (const Request& request : {Request{"get_settings", "{}"}, Request{"get_tag", R"({"id":"t"})"},
                                 Request{"get_session_names", "{}"}, Request{"get_mcp_config_json", "{}"}}) {
    // Read right after `dispatch_text` returns, without waiting, which works because these
    // commands answer before it returns.
    std::string text;
    ASSERT_TRUE(router_.dispatch_text(request.name, args(request.arguments), {}, [&](bool ok, std::string reply) {
      EXPECT_TRUE(ok);
      text = std::move(reply);
    }));
    auto value = router_.call(request.name, args(request.arguments));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(text, reply_to_text(*value)) << request.name;
  }

  std::string error;
  // A failure arrives as the bare message, not as a quoted JSON string, so the callback must look
  // at `ok` before treating the text as JSON.
  router_.dispatch_text("delete_tag", args(R"({"id":"t"})"), {}, [&](bool ok, std::string reply) {
    EXPECT_FALSE(ok);
    error = std::move(reply);
  });
  EXPECT_EQ(error, "Failed to delete tag: locked");
}

// The desktop host's callback shape: (ok, nlohmann::json).
TEST_F(RouterTest, HostShapedCallbackReceivesTheAnswer) {
  router_.bind("get_current_owner", [] { return std::string("user-1"); });
  nlohmann::json received;
  bool received_ok = false;
  // The callback takes `nlohmann::json` where other tests take `ReplyValue`, so this also checks
  // that the router accepts a callback with that parameter type.
  ASSERT_TRUE(
      router_.dispatch("get_current_owner", Json::object(), CallContext{"main"}, [&](bool ok, nlohmann::json value) {
        received_ok = ok;
        received = std::move(value);
      }));
  EXPECT_TRUE(received_ok);
  EXPECT_EQ(received, "user-1");
}

TEST_F(RouterTest, PidMapAnswersDecimalKeys) {
  router_.bind("map_pids_to_session_files", [](std::vector<std::uint32_t> pids) {
    std::map<std::uint32_t, std::string> files;
    for (std::uint32_t pid : pids) {
      // Leaves 7 out of the map, so the reply has no entry for it at all, not even a null.
      if (pid != 7) files[pid] = "/s/" + std::to_string(pid) + ".jsonl";
    }
    return files;
  });
  auto answer = router_.call("map_pids_to_session_files", args(R"({"pids":[42,7,1001]})"));
  ASSERT_TRUE(answer) << answer.error();
  // Keys are decimal strings but stay in the numeric order of the map: 42 precedes 1001, although
  // "1001" sorts before "42" as text.
  EXPECT_EQ(answer->dump(), R"({"42":"/s/42.jsonl","1001":"/s/1001.jsonl"})");
}

TEST_F(RouterTest, OperationErrorTextPassesUnchanged) {
  router_.bind(
      "byok_chat",
      [](std::string, std::optional<std::string>, std::optional<std::string>, std::vector<models::ChatMessage>,
         std::optional<std::uint32_t>, std::optional<float>) -> Result<std::string> { return fail("NO_API_KEY"); });
  router_.bind("get_snippet",
               [](std::string) -> Result<models::SnippetWithTags> { return fail("Query returned no rows"); });
  // The optional arguments are left out and the required ones are valid, so the request gets past
  // argument reading and the error is the operation's own, without the "Command ..." prefix.
  EXPECT_EQ(error_of("byok_chat", R"({"provider":"anthropic","messages":[{"role":"user","content":"hi"}]})"),
            "NO_API_KEY");
  EXPECT_EQ(error_of("get_snippet", R"({"id":"missing"})"), "Query returned no rows");
}

TEST_F(RouterTest, ChatArgumentsAreReadInOrderWithTheirKinds) {
  // A promise can be set only once, so a second run of the operation would throw instead of
  // overwriting what was seen.
  std::promise<std::string> seen;
  router_.bind("byok_chat", [&](std::string provider, std::optional<std::string> model,
                                std::optional<std::string> system, std::vector<models::ChatMessage> messages,
                                std::optional<std::uint32_t> max_tokens, std::optional<float> temperature) {
    // For the request below: no model and a null system give "-" twice, two messages with second
    // content "b" give "2b", and the integer 1 is accepted as a float, printed by `std::to_string`
    // as "1.000000". Indexing `messages[1]` relies on the request sending at least two.
    seen.set_value(provider + "|" + model.value_or("-") + "|" + system.value_or("-") + "|" +
                   std::to_string(messages.size()) + messages[1].content + "|" +
                   std::to_string(max_tokens.value_or(0)) + "|" + std::to_string(temperature.value_or(-1)));
    return std::string("answer");
  });
  auto answer = router_.call("byok_chat", args(R"({"provider":"openai","system":null,"maxTokens":64,"temperature":1,
      "messages":[{"role":"user","content":"a","extra":1},{"role":"assistant","content":"b"}]})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"("answer")");
  EXPECT_EQ(seen.get_future().get(), "openai|-|-|2b|64|1.000000");
}

TEST_F(RouterTest, InjectedArgumentsComeFromTheCallNotTheObject) {
  std::string label;
  double opacity = 0;
  // The `CallContext` parameter is filled from the call and takes no key from the JSON object, so
  // "window":"main" in the request must not replace the label "palette".
  router_.bind("set_window_opacity", [&](const CallContext& call, double value) -> Status {
    label = call.window_label;
    opacity = value;
    return {};
  });
  auto answer =
      router_.call("set_window_opacity", args(R"({"app":1,"window":"main","opacity":1})"), CallContext{"palette"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(label, "palette");
  EXPECT_EQ(opacity, 1.0);
}

TEST_F(RouterTest, SynchronousCommandAnswersBeforeDispatchReturnsOnTheCallingThread) {
  router_.bind("get_tags", [] { return std::vector<Tag>{}; });
  // A plain bool is enough here, because the callback is expected to run on this thread before
  // `dispatch` returns.
  bool answered = false;
  std::thread::id answering_thread;
  ASSERT_TRUE(router_.dispatch("get_tags", Json::object(), {}, [&](bool ok, ReplyValue) {
    answered = ok;
    answering_thread = std::this_thread::get_id();
  }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(answering_thread, std::this_thread::get_id());
}

TEST_F(RouterTest, UnknownNameIsNotHandledAndNotAnswered) {
  bool answered = false;
  // The trailing blank makes the name unknown. `dispatch` then returns false and leaves the
  // callback alone, so the caller has to produce its own answer; `call` turns the same situation
  // into an error text, as checked below.
  EXPECT_FALSE(router_.dispatch("get_tags ", Json::object(), {}, [&](bool, ReplyValue) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(error_of("Get_tags", "{}"), "Unknown command `Get_tags`");
}

TEST_F(RouterTest, AsyncArgumentErrorArrivesThroughItsTask) {
  std::promise<std::pair<std::string, std::thread::id>> reply;
  router_.bind("schedule_chat_cli", [](std::string, std::string) { return std::string(); });
  // `dispatch` returns true even though the arguments are bad: the result tells that the name was
  // handled, not that the request succeeded.
  ASSERT_TRUE(
      router_.dispatch("schedule_chat_cli", args(R"({"provider":"claude"})"), {}, [&](bool ok, ReplyValue value) {
        EXPECT_FALSE(ok);
        reply.set_value({value.get<std::string>(), std::this_thread::get_id()});
      }));
  // Blocks until the callback has run on the other thread; the text and thread id can't be read
  // earlier.
  auto [text, thread] = reply.get_future().get();
  EXPECT_EQ(text, "Command `schedule_chat_cli` is missing its argument `prompt`");
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(RouterTest, TwoAsyncRequestsAnswerInTheOrderTheyFinish) {
  std::promise<void> release_first;
  std::shared_future<void> first_may_finish = release_first.get_future().share();
  // Captures the shared future by value, so the operation keeps its own hold on the state it waits
  // for.
  router_.bind("get_live_session_files", [first_may_finish] {
    first_may_finish.wait();
    return std::string("first");
  });
  router_.bind("get_claude_usage", [] { return std::string("second"); });

  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> second_answered, both_answered;
  // The promises are kept outside the lock: once the last one is set, the test may end and take
  // the mutex with it.
  auto record = [&](bool, ReplyValue value) {
    // Copied under the lock so each callback acts on its own count. Reading `order.size()` after
    // unlocking could let both callbacks see 2, leaving one promise unset and setting the other
    // twice, which throws.
    std::size_t answered = 0;
    {
      std::lock_guard lock(mutex);
      order.push_back(value.get<std::string>());
      answered = order.size();
    }
    if (answered == 1) second_answered.set_value();
    if (answered == 2) both_answered.set_value();
  };
  ASSERT_TRUE(router_.dispatch("get_live_session_files", Json::object(), {}, record));
  ASSERT_TRUE(router_.dispatch("get_claude_usage", Json::object(), {}, record));
  // The first request is released only after the second has answered, which fixes the order
  // without sleeping. If the runtime ran requests strictly one after another, this wait would
  // never end.
  second_answered.get_future().wait();
  release_first.set_value();
  both_answered.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST_F(RouterTest, EveryConcurrentRequestIsAnsweredExactlyOnce) {
  router_.bind("detect_agent_versions", [](bool force) -> Result<bool> {
    if (force) return fail("forced");
    return false;
  });
  constexpr int kRequests = 200;
  // Sized up front because atomics can be neither copied nor moved, so the vector could not grow
  // later.
  std::vector<std::atomic<int>> answers(kRequests);
  std::atomic<int> total = 0;
  std::promise<void> done;
  for (int i = 0; i < kRequests; ++i) {
    // Mixes three kinds of request: i = 0 and 3 send no `forceRefresh`, i = 1 sends false and
    // succeeds, i = 2 sends true and fails with "forced".
    Json arguments = i % 3 == 0 ? Json::object() : Json{{"forceRefresh", i % 2 == 0}};
    // `i` is captured by value because the callback may run after the loop has moved on.
    ASSERT_TRUE(router_.dispatch("detect_agent_versions", std::move(arguments), {}, [&, i](bool, ReplyValue) {
      ++answers[i];
      // Each callback raises its own counter before the total, so the one that reaches 200 knows
      // the counted answers are already recorded.
      if (++total == kRequests) done.set_value();
    }));
  }
  // A lost answer shows up as a hang here, while a duplicate shows up as a count above 1 below.
  done.get_future().wait();
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answers[i], 1) << i;
}

TEST_F(RouterTest, ThrowingOperationStillAnswersOnce) {
  testing::LogCapture log;
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void.
  router_.bind("get_folders", []() -> std::vector<models::Folder> { throw std::runtime_error("boom"); });
  int answers = 0;
  router_.dispatch("get_folders", Json::object(), {}, [&](bool ok, ReplyValue value) {
    ++answers;
    EXPECT_FALSE(ok);
    // The caller's text and the log line checked below are worded differently, so a change to one
    // does not cover the other.
    EXPECT_EQ(value.get<std::string>(), "Failed to run get_folders: boom");
  });
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(log.contains("Command get_folders threw: boom"));
}

TEST_F(RouterTest, BindingChecksTheSignatureAgainstTheTable) {
  // The four refusals are a wrong type, a plain string where the table has an optional one, one
  // parameter where two are needed, and a name not in the table.
  EXPECT_THROW(router_.bind("get_snippet", [](std::int32_t) { return true; }), std::logic_error);
  EXPECT_THROW(router_.bind("get_snippets", [](std::string) { return true; }), std::logic_error);
  EXPECT_THROW(router_.bind("update_snippet", [](std::string) { return true; }), std::logic_error);
  EXPECT_THROW(router_.bind("no_such_command", [] { return true; }), std::logic_error);
  // A refused `bind` leaves the command unbound, so a correct one can still follow.
  EXPECT_FALSE(router_.is_bound("get_snippet"));
  // A const reference is accepted where the table asks for a string, so the check ignores how the
  // parameter is passed.
  router_.bind("get_snippet", [](const std::string&) { return true; });
  EXPECT_TRUE(router_.is_bound("get_snippet"));
}

}  // namespace
}  // namespace tessary::app
