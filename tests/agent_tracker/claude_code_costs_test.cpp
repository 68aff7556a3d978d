// What a Claude Code session costs and counts: each response once whatever ids its lines carry,
// cache writes priced by how long they are kept, each response at its own model's price, and
// token sums that stop at the largest value. Every reading of a log (detail, listing, live cost,
// usage summary, subagents) is checked against the same hand-computed figures.
#include <gtest/gtest.h>

#include <limits>

#include "agent_tracker/aggregation.hpp"
#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/pricing.hpp"
#include "claude_history.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace cc = claude_code;

// Token counts are unsigned 64-bit, and sums of them must stop here instead of wrapping round to a
// small number.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// An assistant line with its usage written as given (so counts past 2^63 and the cache-write split
// can be written), and the ids only where they are given.
std::string response_line(const std::string& model, const std::string& usage, const std::string& message_id = "",
                          const std::string& request_id = "") {
  // The usage text is pasted in unescaped, so it must already be a valid JSON object. The model
  // and the ids go in unescaped too and must hold no quotes or backslashes.
  std::string message = R"({"role":"assistant","content":[],"usage":)" + usage;
  // An empty argument leaves its key out of the line altogether, which is how the cases tell a
  // missing model or id from one that is present.
  if (!model.empty()) message += R"(,"model":")" + model + '"';
  if (!message_id.empty()) message += R"(,"id":")" + message_id + '"';
  message += '}';
  std::string line = R"({"type":"assistant","sessionId":"s-1","cwd":"/work/app","timestamp":"2025-06-01T10:00:01Z",)";
  // The request id belongs to the outer line, while the message id sits inside the message object.
  if (!request_id.empty()) line += R"("requestId":")" + request_id + "\",";
  return line + R"("message":)" + message + '}';
}

std::string input_usage(std::uint64_t input) { return R"({"input_tokens":)" + std::to_string(input) + "}"; }

// The figures of one log as every reader path gives them; they must all agree.
struct Figures {
  // The cases fill these fields by position, so their order is part of how the tables read.
  std::uint64_t input = 0;
  std::uint32_t messages = 0;
  double cost = 0;
};

// A reader that fails adds no entry instead of a zero one. Callers must therefore check for five
// readings before comparing them, or a failed reader would go unnoticed.
std::vector<std::pair<std::string, Figures>> read_every_way(ClaudeHistory& history, const fs::path& log) {
  std::vector<std::pair<std::string, Figures>> out;
  auto add = [&](std::string how, const AgentSessionInfo& info) {
    out.emplace_back(std::move(how), Figures{info.total_input_tokens, info.message_count, info.estimated_cost_usd});
  };
  if (auto detail = cc::parse_jsonl_file(log)) add("detail", detail->info);
  if (auto summary = cc::parse_session_summary(log)) add("summary", *summary);
  // The listing scans the whole history, so the log under test must be the one session in it. With
  // a second session neither the listing nor the usage summary is added.
  if (auto listed = cc::detect_sessions_limited(history.base(), std::nullopt); listed && listed->size() == 1) {
    add("listing", listed->front());
    // The summary is computed from the sessions just listed and not from the log itself, so it
    // checks that the aggregation carries the listed figures through unchanged.
    const AgentStats stats = summarize_usage(*listed, std::nullopt);
    out.emplace_back("usage summary", Figures{stats.total_input_tokens, stats.total_messages, stats.estimated_total_cost_usd});
  }
  // Both the outer result and the value inside it must be present. The directory passed here is
  // the one response_line writes as cwd.
  if (auto live = get_live_session_cost("claude-code", "/work/app", log.string()); live && *live) {
    out.emplace_back("live cost", Figures{(*live)->total_input_tokens, (*live)->message_count, (*live)->estimated_cost_usd});
  }
  return out;
}

void expect_every_way(ClaudeHistory& history, const fs::path& log, const Figures& expected, const std::string& name) {
  const auto readings = read_every_way(history, log);
  // A failed ASSERT in a helper returns from the helper alone, so the calling test goes on with
  // its next case.
  ASSERT_EQ(readings.size(), 5u) << name;
  for (const auto& [how, figures] : readings) {
    EXPECT_EQ(figures.input, expected.input) << name << " / " << how;
    EXPECT_EQ(figures.messages, expected.messages) << name << " / " << how;
    // The readers may add the same prices in a different order, so the doubles are compared within
    // a tolerance far below the price of one token.
    EXPECT_NEAR(figures.cost, expected.cost, 1e-12) << name << " / " << how;
  }
}

// Lines belong to one response when their message id and request id both match, a missing id
// matching a missing one. The last usage of a response replaces the earlier ones, and the results
// are then summed over the responses.
TEST(ClaudeCodeResponses, EachResponseCountsOnceWhateverIdsItsLinesCarry) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::uint64_t input;
    std::uint32_t messages;
  };
  // Repeated lines carry different counts so that the wrong rule shows. In the first case 10, 10,
  // 11 must give 11, where keeping the first would give 10 and adding all would give 31. The
  // interleaved case must give 2 + 200 = 202, so a response has to be recognised even when another
  // one came in between.
  const std::vector<Case> cases = {
      {"both ids, three lines",
       {response_line("m", input_usage(10), "msg_1", "req_1"), response_line("m", input_usage(10), "msg_1", "req_1"),
        response_line("m", input_usage(11), "msg_1", "req_1")},
       11, 1},
      {"message id only, three lines",
       {response_line("m", input_usage(10), "msg_1"), response_line("m", input_usage(10), "msg_1"),
        response_line("m", input_usage(12), "msg_1")},
       12, 1},
      {"request id only, two lines",
       {response_line("m", input_usage(10), "", "req_1"), response_line("m", input_usage(13), "", "req_1")}, 13, 1},
      {"neither id: every line counts", {response_line("m", input_usage(10)), response_line("m", input_usage(10))}, 20, 2},
      {"interleaved responses with message ids only",
       {response_line("m", input_usage(1), "msg_1"), response_line("m", input_usage(100), "msg_2"),
        response_line("m", input_usage(2), "msg_1"), response_line("m", input_usage(200), "msg_2")},
       202, 2},
      {"one message id under two request ids: two responses",
       {response_line("m", input_usage(10), "msg_1", "req_1"), response_line("m", input_usage(20), "msg_1", "req_2")},
       30, 2},
      {"an id alone never matches a pair",
       {response_line("m", input_usage(10), "msg_1", "req_1"), response_line("m", input_usage(20), "msg_1"),
        response_line("m", input_usage(40), "", "msg_1")},
       70, 3},
  };
  for (const Case& c : cases) {
    ClaudeHistory history;
    const auto log = history.write_log("-work-app", "s-1.jsonl", c.lines);
    // The default row prices 3 dollars per million input tokens.
    expect_every_way(history, log, {c.input, c.messages, 3.0 * static_cast<double>(c.input) / 1e6}, c.name);
  }
}

// Prices are in dollars per million tokens. A five-minute cache write costs 1.25 times the input
// price and a one-hour write twice that price, which for Opus gives 15 * 1.25 = 18.75 and 15 * 2 =
// 30.
TEST(ClaudeCodeCosts, CacheWritesAndEachResponsesOwnModel) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Figures expected;
  };
  // Opus: input 15, output 75, cache read 1.5, so five-minute writes 18.75 and one-hour writes 30.
  // Haiku: input 0.8, output 4, so five-minute writes 1.0 and one-hour writes 1.6.
  const std::string opus_usage =
      R"({"input_tokens":1000,"output_tokens":200,"cache_read_input_tokens":5000,"cache_creation_input_tokens":2000,)"
      R"("cache_creation":{"ephemeral_5m_input_tokens":500,"ephemeral_1h_input_tokens":1500}})";
  // There is no split here, so all 400 written tokens take the five-minute price.
  const std::string haiku_usage =
      R"({"input_tokens":300,"output_tokens":100,"cache_creation_input_tokens":400})";
  // The terms are 15000 + 15000 + 7500 + 9375 + 45000 = 91875, or 0.091875 dollars. The total of
  // 2000 cache writes already contains the 500 and the 1500, so adding it to the split would
  // charge them twice.
  const double opus_cost = (15.0 * 1000 + 75.0 * 200 + 1.5 * 5000 + 18.75 * 500 + 30.0 * 1500) / 1e6;
  // This comes to 240 + 400 + 400 = 1040 millionths, or 0.00104 dollars.
  const double haiku_cost = (0.8 * 300 + 4.0 * 100 + 1.0 * 400) / 1e6;
  // Expected input leaves cache tokens out: the Opus response counts 1000 although it also read
  // 5000 and wrote 2000. The one-hour case has no input_tokens key, which reads as 0, and costs
  // twice the Sonnet input price of 3. In the mixed session the repeated Haiku line adds nothing,
  // giving 1000 + 300 = 1300 input tokens in two messages.
  const std::vector<Case> cases = {
      {"a total alone counts as five-minute writes", {response_line("claude-haiku-4", haiku_usage, "msg_1")},
       {300, 1, haiku_cost}},
      {"split into five-minute and one-hour writes", {response_line("claude-opus-4", opus_usage, "msg_1")},
       {1000, 1, opus_cost}},
      {"one-hour writes only",
       {response_line("claude-sonnet-4",
                      R"({"cache_creation_input_tokens":1000000,"cache_creation":{"ephemeral_1h_input_tokens":1000000}})",
                      "msg_1")},
       {0, 1, 6.0}},
      {"a Haiku response inside an Opus session is priced as Haiku",
       {response_line("claude-opus-4", opus_usage, "msg_1"), response_line("claude-haiku-4", haiku_usage, "msg_2"),
        response_line("claude-haiku-4", haiku_usage, "msg_2")},
       {1300, 2, opus_cost + haiku_cost}},
      {"a response without a model takes the session's first model",
       {response_line("claude-haiku-4", haiku_usage, "msg_1"), response_line("", input_usage(1000000), "msg_2")},
       {1000300, 2, haiku_cost + 0.8}},
  };
  for (const Case& c : cases) {
    ClaudeHistory history;
    const auto log = history.write_log("-work-app", "s-1.jsonl", c.lines);
    expect_every_way(history, log, c.expected, c.name);
  }
}

// The Opus response gives a cache-write total of 1000 but a split naming just 400 one-hour tokens,
// so the other 600 are priced as five-minute writes. The whole cost is 1500 + 750 + 11250 + 12000
// + 800 + 400 = 26700 millionths, or 0.0267 dollars. Counting the 999 cache reads would add about
// 0.0015, well outside the tolerance.
TEST(ClaudeCodeCosts, SubagentsArePricedPerResponseWithTheirCacheWrites) {
  ClaudeHistory history;
  const fs::path session = history.projects() / "-work-app" / "s-1";
  fs::create_directories(session / "subagents");
  // The unnamed stream is closed at the end of the statement, so the file is fully written before
  // the parser reads it. The meta file and the log are paired by their shared stem, agent-a.
  std::ofstream(session / "subagents" / "agent-a.meta.json") << R"({"agentType":"Explore"})";
  std::ofstream(session / "subagents" / "agent-a.jsonl")
      << response_line("claude-opus-4", R"({"input_tokens":100,"output_tokens":10,"cache_read_input_tokens":999,)"
                                        R"("cache_creation_input_tokens":1000,"cache_creation":{"ephemeral_1h_input_tokens":400}})",
                       "msg_1")
      << "\n"
      << response_line("claude-haiku-4", R"({"input_tokens":1000,"output_tokens":100})", "msg_2") << "\n"
      << response_line("claude-haiku-4", R"({"input_tokens":1000,"output_tokens":100})", "msg_2") << "\n";
  // The argument is the session's folder, named like its log without the extension, and not the
  // subagents folder inside it.
  const auto subagents = cc::parse_subagents(session);
  ASSERT_EQ(subagents.size(), 1u);
  // The two msg_2 lines are one response, so three lines make two messages and 100 + 1000 input
  // tokens.
  EXPECT_EQ(subagents[0].message_count, 2u);
  EXPECT_EQ(subagents[0].total_input_tokens, 1100u);
  // Subagents leave cache reads out; cache writes count.
  EXPECT_NEAR(subagents[0].estimated_cost_usd,
              (15.0 * 100 + 75.0 * 10 + 18.75 * 600 + 30.0 * 400 + 0.8 * 1000 + 4.0 * 100) / 1e6, 1e-12);
}

// Unchecked addition would turn 1.5e19 + 1.5e19 into about 1.155e19, a believable but wrong count.
// The same cases run through the session readers and then through the subagent reader.
TEST(ClaudeCodeCosts, TokenSumsStopAtTheLargestValue) {
  struct Case {
    const char* name;
    std::uint64_t first, second, expected;
  };
  // 1.5e19 fits in 64 unsigned bits but lies above 2^63, so the parser must not read it as signed.
  // Adding 0 to the maximum shows that reaching the limit exactly is allowed.
  for (const Case& c : {Case{"1.5e19 + 1.5e19", 15'000'000'000'000'000'000u, 15'000'000'000'000'000'000u, kMax},
                        Case{"max + 1", kMax, 1, kMax}, Case{"max + 0", kMax, 0, kMax}, Case{"small", 1, 2, 3}}) {
    ClaudeHistory history;
    // The message ids differ so that the two usages are added. With one id the second would
    // replace the first.
    const auto log = history.write_log("-work-app", "s-1.jsonl",
                                       {response_line("m", input_usage(c.first), "msg_1"),
                                        response_line("m", input_usage(c.second), "msg_2")});
    const auto readings = read_every_way(history, log);
    ASSERT_EQ(readings.size(), 5u) << c.name;
    for (const auto& [how, figures] : readings) EXPECT_EQ(figures.input, c.expected) << c.name << " / " << how;

    const fs::path session = history.projects() / "-work-app" / "s-1";
    fs::create_directories(session / "subagents");
    // An empty object is enough for a subagent to be listed.
    std::ofstream(session / "subagents" / "agent-a.meta.json") << "{}";
    // The session's own log serves as the subagent's log, so both readers sum the same lines. The
    // copy throws if the target already exists, which is why the cases cannot share a folder.
    fs::copy_file(log, session / "subagents" / "agent-a.jsonl");
    const auto subagents = cc::parse_subagents(session);
    ASSERT_EQ(subagents.size(), 1u) << c.name;
    EXPECT_EQ(subagents[0].total_input_tokens, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessary::agent_tracker
