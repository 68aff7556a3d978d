// The shared vocabulary of the agent readers: prices, text cuts, RFC 3339 times, column probing
// and the JSON form of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent_tracker/pricing.hpp"
#include "agent_tracker/records.hpp"
#include "agent_tracker/sqlite_columns.hpp"
#include "agent_tracker/text.hpp"
#include "app/router.hpp"
#include "support/temp_home.hpp"

namespace tessary::agent_tracker {
namespace {

// One row of the price table: a model name as an agent reports it, the token counts, and the price
// expected for them.
struct CostCase {
  const char* model;
  std::uint64_t input, output, cache_read;
  double expected;
};

class EstimateCost : public ::testing::TestWithParam<CostCase> {};

// The tolerance is there because the result is a sum of floating-point products, so exact equality
// could fail on the last bits.
TEST_P(EstimateCost, TakesTheFirstMatchingRow) {
  const auto& c = GetParam();
  EXPECT_NEAR(estimate_cost(c.model, c.input, c.output, c.cache_read), c.expected, 1e-9) << c.model;
}

// With a count of one million, the expected value is simply the price per million tokens, or the
// sum of the input, output and cache-read prices when all three counts are M.
constexpr std::uint64_t M = 1'000'000;
// Longer names stand beside their own prefixes because the first matching row wins: were the gpt-5
// row tried before gpt-5-codex, the latter would cost 5.0 instead of 2.0. Letter case is ignored,
// and the match need not begin the name, as "ÄLTER-OPUS-4" gets the opus price of 15.
// "CLAUDE-ÖPUS" matches no row, since Ö is not O, and gets the same 3.0 as an empty name.
INSTANTIATE_TEST_SUITE_P(
    PriceTable, EstimateCost,
    ::testing::Values(CostCase{"claude-opus-4", M, M, M, 91.5}, CostCase{"Claude-Sonnet-4", M, M, M, 18.3},
                      CostCase{"claude-3-5-haiku", M, M, M, 4.88}, CostCase{"gpt-5-codex", M, 0, 0, 2.0},
                      CostCase{"gpt-5", M, 0, 0, 5.0}, CostCase{"gpt-4o-mini", M, 0, 0, 0.15},
                      CostCase{"gpt-4o", M, 0, 0, 2.5}, CostCase{"o3-pro", M, 0, 0, 10.0},
                      CostCase{"o4-mini", 0, M, 0, 4.4}, CostCase{"grok-4", 0, 0, M, 0.3},
                      CostCase{"gemini-2.0-flash-lite", M, 0, 0, 0.075}, CostCase{"gemini-2.5-flash", M, 0, 0, 0.15},
                      CostCase{"gemini-2.5-pro", M, 0, 0, 1.25}, CostCase{"", M, 0, 0, 3.0},
                      CostCase{"CLAUDE-ÖPUS", M, 0, 0, 3.0}, CostCase{"ÄLTER-OPUS-4", M, 0, 0, 15.0}));

TEST(EstimateCost, CacheWritesCostMultiplesOfTheRowsInputPrice) {
  struct Case {
    const char* model;
    // The first number is the total of cache-write tokens and the second the one-hour part of that
    // total, not an addition to it. {M, 400'000} therefore leaves 600,000 five-minute tokens: 0.6
    // x 3.75 + 0.4 x 6 = 4.65.
    CacheWrites writes;
    double expected;
  };
  for (const Case& c : {
           Case{"claude-opus-4", {M, 0}, 18.75},           // five-minute writes: 1.25 x 15
           Case{"claude-opus-4", {M, M}, 30.0},            // one-hour writes: 2 x 15
           Case{"claude-sonnet-4", {M, 400'000}, 4.65},    // 600,000 at 3.75 and 400,000 at 6
           Case{"claude-3-5-haiku", {2 * M, 0}, 2.0},      // 1.25 x 0.8
           Case{"claude-3-5-haiku", {M, 3 * M}, 1.6},      // the one-hour part is bounded by the total
           Case{"gpt-5-codex", {M, M / 2}, 3.25},          // 500,000 at 2.5 and 500,000 at 4
           Case{"", {0, 0}, 0.0},
       }) {
    // The other three counts are zero, so the result is the price of the cache writes alone.
    EXPECT_NEAR(estimate_cost(c.model, 0, 0, 0, c.writes), c.expected, 1e-9) << c.model << " " << c.writes.total;
  }
  // Added to the other prices: 91.5 for a million each of input, output and cache read, then 18.75.
  EXPECT_NEAR(estimate_cost("claude-opus-4", M, M, M, {M, 0}), 110.25, 1e-9);
}

// max counts the characters kept from the text; the ellipsis comes on top of it, so a cut text has
// max + 1 characters.
struct TruncateCase {
  std::string text;
  std::size_t max;
  std::string expected;
};

class TruncateChars : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateChars, CutsByCharactersNotBytes) {
  EXPECT_EQ(truncate_chars(GetParam().text, GetParam().max), GetParam().expected);
}

// A text of exactly max characters stays whole, and max 0 leaves only the ellipsis of a non-empty
// text. The euro sign takes three bytes but counts once, so 199 letters, a euro sign and "b" are
// cut after the euro sign. Stray continuation bytes (\x80) do not count and stay with the
// character before them: "abcd\x80" still has four characters and is not cut.
INSTANTIATE_TEST_SUITE_P(Cases, TruncateChars,
                         ::testing::Values(TruncateCase{"abcdef", 3, "abc\u2026"}, TruncateCase{"abc", 3, "abc"},
                                           TruncateCase{"\u20ac\u20ac\u20ac", 2, "\u20ac\u20ac\u2026"},
                                           TruncateCase{"", 0, ""}, TruncateCase{"a", 0, "\u2026"},
                                           TruncateCase{std::string(300, 'a'), 200, std::string(200, 'a') + "\u2026"},
                                           TruncateCase{std::string(199, 'a') + "\u20acb", 200, std::string(199, 'a') + "\u20ac\u2026"},
                                           TruncateCase{std::string(200, 'a') + "\u20ac", 200, std::string(200, 'a') + "\u2026"},
                                           TruncateCase{"abc\x80\x80" "d", 3, "abc\x80\x80\u2026"},
                                           TruncateCase{"abcd\x80", 4, "abcd\x80"}));

// An expected nullopt means that the text must be refused, not read as time zero.
struct TimeCase {
  std::string text;
  std::optional<std::int64_t> expected;
};

class ParseRfc3339 : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseRfc3339, GivesUtcMilliseconds) { EXPECT_EQ(parse_rfc3339_ms(GetParam().text), GetParam().expected); }

// The offset is subtracted to reach UTC: 14:00 at +02:00 is 12:00Z, and 10:30:00.5 at -01:30 is
// 12:00:00.5Z. Digits beyond milliseconds are dropped (.123456 gives 123), and times before 1970
// are negative. Refused are a missing offset, a day the month does not have (29 February exists in
// 2024, not in 2025), hour 24, a point without digits, and anything after the Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRfc3339,
    ::testing::Values(TimeCase{"2025-06-01T12:00:00.123456Z", 1748779200123}, TimeCase{"2025-06-01T12:00:00Z", 1748779200000},
                      TimeCase{"2025-06-01T14:00:00+02:00", 1748779200000},
                      TimeCase{"2025-06-01T10:30:00.5-01:30", 1748779200500}, TimeCase{"1969-12-31T23:59:59.999Z", -1},
                      TimeCase{"2024-02-29T00:00:00Z", 1709164800000}, TimeCase{"2025-06-01T12:00:00", std::nullopt},
                      TimeCase{"2025-02-29T00:00:00Z", std::nullopt}, TimeCase{"2025-06-01T24:00:00Z", std::nullopt},
                      TimeCase{"2025-06-01T12:00:00.Z", std::nullopt}, TimeCase{"2025-06-01T12:00:00Zjunk", std::nullopt},
                      TimeCase{"yesterday", std::nullopt}, TimeCase{"", std::nullopt}));

TEST(TextHelpers, CollapseAndTrimUseUnicodeWhiteSpace) {
  // Runs of white space, line breaks included, become one space, and those at the ends vanish.
  EXPECT_EQ(collapse_whitespace("  fix\n\n  the   parser "), "fix the parser");
  EXPECT_EQ(collapse_whitespace("a\u00a0\u3000b"), "a b");
  // Unlike collapsing, trimming leaves the inner white space as it is.
  EXPECT_EQ(trim_unicode("\u2003 x y \u2028"), "x y");
  EXPECT_EQ(to_lower_unicode("ÀÉÎ-Opus"), "àéî-opus");
  // Each byte that can never occur in UTF-8 gets its own replacement character.
  EXPECT_EQ(to_utf8_lossy("ok\xff\xfe!"), "ok\uFFFD\uFFFD!");
  // The first two bytes of a three-byte character are one broken sequence and give one replacement
  // character, not two.
  EXPECT_EQ(to_utf8_lossy("\xe2\x82"), "\uFFFD");
}

TEST(ColumnProbing, ResolvesTheFirstExistingCandidate) {
  const auto dir = tessary::testing::make_temp_dir("columns");
  {
    // The database lives in an inner block so that it is closed before its folder is removed.
    auto db = sqlite::Database::open(dir / "other.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE session (id TEXT, created_at INTEGER, title TEXT)"));
    const auto columns = table_columns(*db, "session");
    EXPECT_EQ(columns, (std::set<std::string>{"id", "created_at", "title"}));
    EXPECT_EQ(resolve_column(columns, {"time_created", "created_at"}), "created_at");
    // When no candidate exists the answer is the SQL literal NULL, which can stand in a query
    // where the column name would.
    EXPECT_EQ(resolve_column(columns, {"time_updated"}), "NULL");
    // A missing table gives an empty set rather than an error, and the last check of this block
    // shows that every name then resolves to NULL. The two calls can be chained without asking
    // whether the table exists.
    EXPECT_TRUE(table_columns(*db, "missing_table").empty());
    EXPECT_EQ(resolve_column({}, {"time_created", "created_at"}), "NULL");
  }
  std::filesystem::remove_all(dir);
}

TEST(RecordsJson, AbsentValuesAreNullAndFieldsKeepTheirOrder) {
  AgentSessionInfo info;
  info.id = "s";
  info.agent_type = "claude-code";
  info.session_file = "/x.jsonl";
  // JSON has no infinity, so a cost that is not finite must come out as null, as the expected text
  // shows.
  info.estimated_cost_usd = std::numeric_limits<double>::infinity();
  const Json json = to_json(info);
  EXPECT_EQ(json.dump(),
            R"({"id":"s","agentType":"claude-code","projectPath":null,"projectName":null,"sessionFile":"/x.jsonl",)"
            R"("modelName":null,"totalInputTokens":0,"totalOutputTokens":0,"totalCacheReadTokens":0,)"
            R"("totalCacheCreationTokens":0,"estimatedCostUsd":null,"messageCount":0,"startedAt":null,"endedAt":null,)"
            R"("version":null,"gitBranch":null,"summary":null,"firstPrompt":null,"lastPrompt":null,"isSidechain":false})");
  // The reply text a list of sessions is written as directly has the same form.
  EXPECT_EQ(models::to_json_text(info), json.dump());
  // The second round gives the direct writer values where it could differ from the JSON library: a
  // fraction, a negative time, a quote and a line break to escape, and a count too large for a
  // signed 64-bit integer.
  info.estimated_cost_usd = 0.125;
  info.started_at = -5;
  info.summary = "say \"hi\"\n";
  info.total_input_tokens = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(models::to_json_text(info), app::reply_to_text(app::ReplyValue(to_json(info))));

  EnrichedSessionDetail detail;
  const Json enriched = to_json(detail);
  std::vector<std::string> keys;
  // The keys are gathered in iteration order, so this also holds the Json type to insertion order;
  // sorted keys would put "impact" before "info".
  for (const auto& [key, value] : enriched.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"info", "messages", "subagents", "toolUsage", "impact", "timeline"}));
  EXPECT_EQ(enriched["impact"].dump(), R"({"filesChanged":0,"linesAdded":0,"linesRemoved":0,"filesList":[]})");

  // Only two fields are set; the optional ones left alone must appear as null members.
  LiveAgentCost cost;
  cost.agent_type = "codex-cli";
  cost.rate_limit_used = 12.5;
  const Json live = to_json(cost);
  EXPECT_EQ(live["rateLimitUsed"], 12.5);
  EXPECT_TRUE(live["contextWindow"].is_null());
  EXPECT_TRUE(live["sessionFile"].is_null());
}

}  // namespace
}  // namespace tessary::agent_tracker
