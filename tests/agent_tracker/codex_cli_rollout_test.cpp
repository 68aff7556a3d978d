// Codex CLI rollout files: running totals, the first model, context and rate limits, messages
// and tool calls; damaged and escaped lines; and the same answers with the raw-byte line test
// switched on and off over every rollout of the table.
#include <gtest/gtest.h>

#include <map>

#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/codex_cli_rollout.hpp"
#include "codex_history.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace codex = codex_cli;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Every rollout the tests read, by name.
const std::map<std::string, std::vector<std::string>>& rollouts() {
  // Built on the first call and kept until the process ends, so references to it and to its
  // rollouts stay valid in every test.
  static const auto* table = new std::map<std::string, std::vector<std::string>>{
      {"running_totals",
       {turn_context("gpt-5-codex"), token_count({100, 0, 10}), token_count({250, 0, 20}),
        token_count({400, 0, 30})}},
      {"cached_above_input", {turn_context("gpt-5"), token_count({1000, 1200, 5})}},
      {"cached_part_of_input", {token_count({50, 80, 1}), token_count({500, 120, 9})}},
      {"first_model_wins",
       {item_created("user", {{"input_text", "before any model"}}), turn_context("gpt-5-codex"),
        token_count({10, 0, 1}), turn_context("o3"), item_created("assistant", {{"output_text", "done"}})}},
      {"rate_limits_primary_only",
       {token_count({10, 0, 1}, {}, {{"rate_limits", rate_limits(42.5, 1750000000)}})}},
      {"rate_limits_with_secondary",
       {token_count({10, 0, 1}, {},
                    {{"rate_limits", rate_limits(12, 1750000000, {{"used_percent", 7}, {"resets_at", 1750600000}})}})}},
      {"rate_limits_fractional_resets",
       {token_count({10, 0, 1}, {},
                    {{"rate_limits", rate_limits(3.25, 1750000000.5, {{"used_percent", 1.5}, {"resets_at", 17.5}})}})}},
      {"rate_limits_kept_from_earlier_event",
       {token_count({10, 0, 1}, {}, {{"rate_limits", rate_limits(60, 1750000000)}}),
        token_count({20, 0, 2}, {}, {{"rate_limits", {{"secondary", {{"used_percent", 9}}}}}}),
        token_count({30, 0, 3})}},
      {"context",
       {token_count({10, 0, 1}, {{"last_token_usage", {{"total_tokens", 1234}}}, {"model_context_window", 272000}}),
        token_count({20, 0, 2}, {{"model_context_window", "big"}}),
        token_count({30, 0, 3}, {{"last_token_usage", {{"total_tokens", -1}}}})}},
      {"members_keep_previous_values",
       {token_count({100, 10, 7}),
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":300,"output_tokens":"x"}}}})"}},
      {"conversation",
       {turn_context("gpt-5-codex"),
        item_created("user", {{"input_text", "fix the\nbug"}, {"image", "ignored"}}, "2025-06-01T10:00:01.250999Z"),
        item_created("assistant", {{"output_text", "a"}, {"output_text", "b"}}, "2025-06-01T10:00:02+02:00"),
        token_count({1000, 200, 50}),
        item_created("system", {{"input_text", "not a message"}}),
        item_created("user", {{"input_text", repeat('u', 300)}}, "not a time"),
        item_created("assistant", {{"output_text", repeat('x', 600)}}),
        item_created("user", {{"image", "no text"}}),
        token_count({3000, 1000, 90})}},
      {"tool_calls",
       {response_function_call("shell"), response_function_call("shell"), response_function_call("apply_patch"),
        item_function_call("shell"), function_call_output("mentions function_call and token_count"),
        R"({"type":"response_item","payload":{"type":"function_call","name":7}})",
        R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"other"}})"}},
      {"damaged",
       {"", "   ", "not json", R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":999)",
        std::string(R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":888}}}},"x":")") +
            "\xff\xfe" + R"("})",
        "[1,2,3]", R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
        R"({"type":"turn_context","payload":{"model":5}})", turn_context("gpt-5") + "\r",
        token_count({70, 0, 7}) + "\r", R"({"type":"item_created","payload":{"item":{"role":"user","content":[{"type":"input_text","text":"cut)"}},
      {"escaped_words",
       {R"({"type":"turn\u005fcontext","payload":{"model":"gpt-5-codex"}})",
        R"({"type":"event\u005fmsg","payload":{"t\u0079pe":"token\u005fcount","info":{"total_token_usage":{"input_tokens":77,"output_tokens":7}}}})",
        R"({"type":"item\u005fcreated","payload":{"item":{"role":"user","content":[{"type":"input\u005ftext","text":"hi"}]}}})",
        R"({"type":"response\u005fitem","payload":{"type":"function\u005fcall","name":"shell"}})"}},
      {"only_turn_context", {turn_context("gpt-5-codex")}},
      {"nothing_usable", {function_call_output("hello"), item_created("user", {{"input_text", "hello"}})}},
  };
  return *table;
}

// The rollout's name is also its file name. An unknown name makes at() throw, so a misspelt case
// fails instead of reading an empty rollout.
std::string write(const CodexHome& home, const std::string& name) { return home.write_rollout(name + ".jsonl", rollouts().at(name)); }

// Turns the result into JSON so that one comparison covers all fields and a failure prints them.
// No result becomes null, which keeps it apart from a result whose counts are all 0.
json to_test_json(const std::optional<codex::RolloutInfo>& info) {
  if (!info) return nullptr;
  json out = {{"model", info->model ? json(*info->model) : json()},
              {"input", info->input_tokens},
              {"output", info->output_tokens},
              {"cached", info->cached_input_tokens},
              {"context", info->context_tokens ? json(*info->context_tokens) : json()},
              {"window", info->context_window ? json(*info->context_window) : json()},
              {"limits", nullptr}};
  // Limits that are absent stay null as a whole, while limits that are present show null only for
  // the members they lack.
  if (const auto& limits = info->rate_limits) {
    out["limits"] = {{"used", limits->primary_used_percent},
                     {"resets", limits->primary_resets_at},
                     {"secondary_used", limits->secondary_used_percent ? json(*limits->secondary_used_percent) : json()},
                     {"secondary_resets", limits->secondary_resets_at ? json(*limits->secondary_resets_at) : json()},
                     {"plan", limits->plan_type ? json(*limits->plan_type) : json()}};
  }
  return out;
}

// The messages pass through text and back, so they are compared by what they print as. The model,
// totals and prompts are added because the reader returns them beside the messages.
json to_test_json(const std::optional<codex::detail::RolloutMessages>& read) {
  if (!read) return nullptr;
  return {{"messages", json::parse(to_json(read->messages).dump())},
          {"model", read->model ? json(*read->model) : json()},
          {"totals", {read->input_tokens, read->output_tokens, read->cache_read_tokens}},
          {"first", read->first_prompt ? json(*read->first_prompt) : json()},
          {"last", read->last_prompt ? json(*read->last_prompt) : json()}};
}

TEST(CodexRollout, TheRawByteTestNeverChangesAnAnswer) {
  CodexHome home;
  // One parser serves every file and all three readers, so nothing left in it from an earlier
  // rollout may affect a later one.
  simdjson::dom::parser parser;
  for (const auto& [name, lines] : rollouts()) {
    const std::string path = write(home, name);
    // The two option sets differ in this single switch, so any difference in the answers comes
    // from it.
    const codex::detail::ReadOptions on{.prefilter = true}, off{.prefilter = false};
    EXPECT_EQ(to_test_json(codex::detail::read_rollout_tokens(path, parser, on)),
              to_test_json(codex::detail::read_rollout_tokens(path, parser, off)))
        << name;
    EXPECT_EQ(to_test_json(codex::detail::read_rollout_messages(path, parser, on)),
              to_test_json(codex::detail::read_rollout_messages(path, parser, off)))
        << name;
    EXPECT_EQ(codex::detail::count_tool_calls(path, parser, on), codex::detail::count_tool_calls(path, parser, off))
        << name;
  }
}

// The rollout is named by its key in the table above, and an expected null means that the reader
// gives no result at all.
struct TokensCase {
  std::string rollout;
  json expected;  // as to_test_json gives it
};

class RolloutTokens : public ::testing::TestWithParam<TokensCase> {};

TEST_P(RolloutTokens, ReadsTheLastTotalsAndTheFirstModel) {
  CodexHome home;
  EXPECT_EQ(to_test_json(codex::parse_rollout_tokens(write(home, GetParam().rollout))), GetParam().expected);
}

// The keys have to match those of to_test_json, as the two objects are compared whole. The
// defaults of null stand for values that the rollout never gave.
json rollout_info(json model, long long input, long long output, long long cached, json context = nullptr,
          json window = nullptr, json limits = nullptr) {
  return {{"model", model}, {"input", input},     {"output", output}, {"cached", cached},
          {"context", context}, {"window", window}, {"limits", limits}};
}

// The plan is fixed, as every case with limits expects the same one.
json expected_limits(double used, long long resets, json secondary_used = nullptr, json secondary_resets = nullptr) {
  return {{"used", used}, {"resets", resets}, {"secondary_used", secondary_used},
          {"secondary_resets", secondary_resets}, {"plan", "plus"}};
}

// Input is given net of cached input: 500 - 120 = 380. In the members case the second event brings
// only an input of 300, so the earlier cached 10 and output 7 stay and the result is 300 - 10 =
// 290. A fractional reset time is not accepted: the primary one becomes 0 and the secondary one is
// left out. In the damaged rollout the 999 and 888 stand on unreadable lines and the model 5 is
// not a string, so the last two good lines decide.
INSTANTIATE_TEST_SUITE_P(
    Rollouts, RolloutTokens,
    ::testing::Values(
        // Totals replace: 400, not 100 + 250 + 400.
        TokensCase{"running_totals", rollout_info("gpt-5-codex", 400, 30, 0)},
        // Cached input above input floors at 0 instead of wrapping.
        TokensCase{"cached_above_input", rollout_info("gpt-5", 0, 5, 1200)}, TokensCase{"cached_part_of_input", rollout_info(nullptr, 380, 9, 120)},
        TokensCase{"first_model_wins", rollout_info("gpt-5-codex", 10, 1, 0)},
        TokensCase{"rate_limits_primary_only", rollout_info(nullptr, 10, 1, 0, nullptr, nullptr, expected_limits(42.5, 1750000000))},
        TokensCase{"rate_limits_with_secondary",
                   rollout_info(nullptr, 10, 1, 0, nullptr, nullptr, expected_limits(12, 1750000000, 7.0, 1750600000))},
        TokensCase{"rate_limits_fractional_resets", rollout_info(nullptr, 10, 1, 0, nullptr, nullptr, expected_limits(3.25, 0, 1.5))},
        // An event whose limits lack "primary" does not replace the earlier limits.
        TokensCase{"rate_limits_kept_from_earlier_event", rollout_info(nullptr, 30, 3, 0, nullptr, nullptr, expected_limits(60, 1750000000))},
        // The last event with last_token_usage decides the context; the window keeps its last good value.
        TokensCase{"context", rollout_info(nullptr, 30, 3, 0, nullptr, 272000)},
        // A member that is missing or not a count keeps its previous value.
        TokensCase{"members_keep_previous_values", rollout_info(nullptr, 290, 7, 10)},
        TokensCase{"damaged", rollout_info("gpt-5", 70, 7, 0)}, TokensCase{"escaped_words", rollout_info("gpt-5-codex", 77, 7, 0)},
        TokensCase{"only_turn_context", rollout_info("gpt-5-codex", 0, 0, 0)}, TokensCase{"nothing_usable", nullptr}));

// The answer is the same as for a rollout with nothing usable, so a caller cannot tell the two
// apart by the result.
TEST(CodexRollout, AMissingFileGivesNothing) {
  CodexHome home;
  EXPECT_EQ(codex::parse_rollout_tokens(home.base() / "sessions" / "missing.jsonl"), std::nullopt);
}

// Nine lines give seven messages: the turn context and the system item produce none. Messages keep
// the order of the file even where their times run backwards, as between the first two.
TEST(CodexRollout, MessagesCarryTextsPromptsModelsAndRunningTotals) {
  CodexHome home;
  simdjson::dom::parser parser;
  const auto read = codex::detail::read_rollout_messages(write(home, "conversation"), parser);
  ASSERT_TRUE(read);
  const auto& m = read->messages;
  ASSERT_EQ(m.size(), 7u);
  // Only input_text/output_text parts make the text; parts are joined with a line feed.
  EXPECT_EQ(m[0].role, "user");
  EXPECT_EQ(m[0].content, "fix the\nbug");
  // A user message has no model, although the turn context before it has already named one.
  EXPECT_EQ(m[0].model, std::nullopt);
  // The fraction .250999 is cut to 250 milliseconds, not rounded up to 251.
  EXPECT_EQ(m[0].timestamp, 1748772001250);
  EXPECT_EQ(m[1].role, "assistant");
  EXPECT_EQ(m[1].content, "a\nb");
  EXPECT_EQ(m[1].model, "gpt-5-codex");
  // 10:00:02+02:00 is 08:00:02Z, two hours earlier than the clock time on the line suggests.
  EXPECT_EQ(m[1].timestamp, 1748764802000);
  // A token event is an assistant message with the totals, input net of cached input.
  EXPECT_EQ(m[2].role, "assistant");
  EXPECT_EQ(m[2].content, std::nullopt);
  // 1000 input tokens less the 200 cached ones, which are reported separately.
  EXPECT_EQ(m[2].input_tokens, 800u);
  EXPECT_EQ(m[2].output_tokens, 50u);
  EXPECT_EQ(m[2].cache_read_tokens, 200u);
  EXPECT_EQ(m[2].timestamp, std::nullopt);
  // A 300-character prompt is kept whole; 600 characters are cut to 500 and "...".
  EXPECT_EQ(m[3].content, repeat('u', 300));
  EXPECT_EQ(m[3].timestamp, std::nullopt);
  EXPECT_EQ(m[4].content, repeat('x', 500) + "...");
  // A user item without text is still a message, with no content and no prompt.
  EXPECT_EQ(m[5].role, "user");
  EXPECT_EQ(m[5].content, std::nullopt);
  // 3000 - 1000. The message holds the running total up to this point, not the increase since the
  // earlier token event, so adding the messages together would count tokens twice.
  EXPECT_EQ(m[6].input_tokens, 2000u);
  // The line feed inside the prompt is kept.
  EXPECT_EQ(read->first_prompt, "fix the\nbug");
  // The prompt is cut to 200 characters although its message keeps all 300. The later user item
  // with only an image has no text and does not replace it.
  EXPECT_EQ(read->last_prompt, repeat('u', 200) + "...");
  EXPECT_EQ(read->model, "gpt-5-codex");
  // The totals of the last token event alone, not 800 + 2000.
  EXPECT_EQ((std::vector<std::uint64_t>{read->input_tokens, read->output_tokens, read->cache_read_tokens}),
            (std::vector<std::uint64_t>{2000, 90, 1000}));
}

// The three shell calls are two response items and one created item. The call whose name is a
// number is left out, as is the custom tool call, and an output that merely mentions function_call
// does not count as one.
TEST(CodexRollout, ToolCallsCountBothLineKinds) {
  CodexHome home;
  simdjson::dom::parser parser;
  const auto counts = codex::detail::count_tool_calls(write(home, "tool_calls"), parser);
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"apply_patch", 1}, {"shell", 3}}));
}

}  // namespace
}  // namespace tessary::agent_tracker
