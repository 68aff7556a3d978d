// Claude plan usage against a loopback server playing the usage endpoint, with an injected
// monotonic clock, wall clock and credentials.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "commands/agent_usage.hpp"
#include "db/models/record_json.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands::agent_usage {
namespace {

using testing::LoopbackHttpServer;
using namespace std::chrono_literals;

constexpr const char* kToken = "oauth-token-e3b0c442";
constexpr std::int64_t kNowMs = 1'800'000'000'000;  // the injected wall clock
const char* kGoodBody =
    R"({"five_hour":{"utilization":12.5,"resets_at":"2026-12-16T15:00:00Z"},"seven_day":{"utilization":42,"resets_at":"2026-12-20T00:00:00Z"},"extra":[1]})";
const char* kGoodJson =
    R"({"fiveHour":{"utilization":12.5,"resetsAt":"2026-12-16T15:00:00Z"},"sevenDay":{"utilization":42.0,"resetsAt":"2026-12-20T00:00:00Z"}})";
const char* kOtherBody = R"({"five_hour":{"utilization":99,"resets_at":"later"}})";
const char* kOtherJson = R"({"fiveHour":{"utilization":99.0,"resetsAt":"later"},"sevenDay":null})";

std::string credentials(const std::string& token, const std::string& expires = "") {
  return R"({"claudeAiOauth":{"accessToken":")" + token + "\"" + (expires.empty() ? "" : ",\"expiresAt\":" + expires) +
         "}}";
}

class ClaudeUsageTest : public ::testing::Test {
 protected:
  ClaudeUsageService make(std::chrono::milliseconds timeout = 2000ms) {
    ClaudeUsageOptions options;
    options.monotonic_now = [this] { return now_; };
    options.wall_clock_ms = [] { return kNowMs; };
    options.read_credentials = [this]() -> std::optional<std::string> {
      ++credential_reads_;
      return credentials_;
    };
    options.base_url = server_.base_url();
    options.request_timeout = timeout;
    return ClaudeUsageService(options);
  }
  static std::string text(const std::optional<ClaudeUsage>& usage) { return models::to_json_text(usage); }

  std::chrono::steady_clock::time_point now_{};
  std::optional<std::string> credentials_ = credentials(kToken);
  int credential_reads_ = 0;
  LoopbackHttpServer server_;
};

TEST_F(ClaudeUsageTest, AsksOnceWithTheTokenAndServesTheCacheForFiftyNineSeconds) {
  auto service = make();
  server_.enqueue({200, kGoodBody});
  EXPECT_EQ(text(service.get_claude_usage()), kGoodJson);
  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/oauth/usage");
  EXPECT_EQ(request.headers, (LoopbackHttpServer::Headers{{"Host", "127.0.0.1:" + std::to_string(server_.port())},
                                                          {"Authorization", std::string("Bearer ") + kToken},
                                                          {"anthropic-beta", "oauth-2025-04-20"}}));
  now_ += 59900ms;
  EXPECT_EQ(text(service.get_claude_usage()), kGoodJson);
  EXPECT_EQ(server_.request_count(), 1u);
  now_ += 100ms;  // 60 whole seconds: stale
  server_.enqueue({200, kOtherBody});
  EXPECT_EQ(text(service.get_claude_usage()), kOtherJson);
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(credential_reads_, 1);  // the token stays cached without an expiry
}

struct FirstReplyCase {
  const char* name;
  LoopbackHttpServer::Reply reply;
  const char* answer;
  bool cached;  // an immediate second call is answered without asking
};

class ClaudeFirstReply : public ClaudeUsageTest, public ::testing::WithParamInterface<FirstReplyCase> {};

TEST_P(ClaudeFirstReply, GivesTheAnswerAndCachesOnlySuccesses) {
  auto service = make(300ms);
  server_.enqueue(GetParam().reply);
  EXPECT_EQ(text(service.get_claude_usage()), GetParam().answer);
  EXPECT_FALSE(service.fetching());
  server_.set_default_reply({500, ""});
  EXPECT_EQ(text(service.get_claude_usage()), GetParam().cached ? GetParam().answer : "null");
  EXPECT_EQ(server_.request_count(), GetParam().cached ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClaudeFirstReply,
    ::testing::Values(
        FirstReplyCase{"good", {200, kGoodBody}, kGoodJson, true},
        FirstReplyCase{"no_windows", {200, R"({"other":1})"}, R"({"fiveHour":null,"sevenDay":null})", true},
        FirstReplyCase{"not_an_object", {200, "[1]"}, R"({"fiveHour":null,"sevenDay":null})", true},
        FirstReplyCase{"null_resets_at",
                       {200, R"({"five_hour":{"utilization":1,"resets_at":null},"seven_day":{"utilization":2.5,"resets_at":"r"}})"},
                       R"({"fiveHour":null,"sevenDay":{"utilization":2.5,"resetsAt":"r"}})", true},
        FirstReplyCase{"utilization_as_text",
                       {200, R"({"five_hour":{"utilization":"42","resets_at":"r"},"seven_day":{"utilization":42,"resets_at":"r"}})"},
                       R"({"fiveHour":null,"sevenDay":{"utilization":42.0,"resetsAt":"r"}})", true},
        FirstReplyCase{"rate_limited_first", {429, "{}"}, "null", false},
        FirstReplyCase{"forbidden", {403, "{}"}, "null", false},
        FirstReplyCase{"server_error", {500, "{}"}, "null", false},
        FirstReplyCase{"not_json", {200, "<html>"}, "null", false},
        FirstReplyCase{"never_ends", {200, R"({"five_hour":)", {}, true}, "null", false}),
    [](const auto& row) { return std::string(row.param.name); });

struct LaterReplyCase {
  const char* name;
  std::vector<LoopbackHttpServer::Reply> replies;
  const char* answer;
  std::size_t requests;
  const char* stale_after;
};

class ClaudeAfterSuccess : public ClaudeUsageTest, public ::testing::WithParamInterface<LaterReplyCase> {};

TEST_P(ClaudeAfterSuccess, FallsBackToTheEarlierUsage) {
  auto service = make();
  server_.enqueue({200, kGoodBody});
  ASSERT_EQ(text(service.get_claude_usage()), kGoodJson);
  now_ += 61s;
  for (const auto& reply : GetParam().replies) server_.enqueue(reply);
  credentials_ = credentials("refreshed-token");
  EXPECT_EQ(text(service.get_claude_usage()), GetParam().answer);
  EXPECT_EQ(server_.request_count(), 1 + GetParam().requests);
  EXPECT_EQ(text(service.get_stale_cache()), GetParam().stale_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClaudeAfterSuccess,
    ::testing::Values(
        LaterReplyCase{"server_error", {{500, ""}}, kGoodJson, 1, kGoodJson},
        LaterReplyCase{"not_json", {{200, "nope"}}, "null", 1, kGoodJson},
        LaterReplyCase{"unauthorized_then_ok", {{401, ""}, {200, kOtherBody}}, kOtherJson, 2, kOtherJson},
        LaterReplyCase{"unauthorized_twice", {{401, ""}, {401, ""}}, kGoodJson, 2, kGoodJson},
        LaterReplyCase{"unauthorized_then_rate_limited", {{401, ""}, {429, ""}}, kGoodJson, 2, kGoodJson}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ClaudeUsageTest, UnauthorizedReadsTheCredentialsAgainAndRetriesOnce) {
  testing::LogCapture log;
  auto service = make();
  server_.enqueue({401, ""});
  server_.enqueue({401, ""});
  EXPECT_EQ(text(service.get_claude_usage()), "null");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(credential_reads_, 2);
  EXPECT_TRUE(log.contains("[AgentUsage] Token expired, refreshing from Keychain"));
  EXPECT_TRUE(log.contains("[AgentUsage] API returned status 401 Unauthorized after token refresh"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;

  // No credentials after the 401: nothing, and no second request.
  server_.enqueue({401, ""});
  credentials_ = std::nullopt;
  EXPECT_EQ(text(service.get_claude_usage()), "null");
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(ClaudeUsageTest, RateLimitAfterASuccessBacksOffForFiveMinutes) {
  testing::LogCapture log;
  auto service = make();
  server_.enqueue({200, kGoodBody});
  ASSERT_EQ(text(service.get_claude_usage()), kGoodJson);
  now_ += 60s;
  server_.enqueue({429, ""});
  EXPECT_EQ(text(service.get_claude_usage()), kGoodJson);
  EXPECT_TRUE(log.contains("[AgentUsage] Rate limited (429), backing off for 300s"));
  now_ += 299s;
  EXPECT_EQ(text(service.get_claude_usage()), kGoodJson);
  EXPECT_EQ(server_.request_count(), 2u);
  now_ += 1s;
  server_.enqueue({200, kOtherBody});
  EXPECT_EQ(text(service.get_claude_usage()), kOtherJson);
  EXPECT_EQ(server_.request_count(), 3u);
}

struct ExpiryCase {
  const char* name;
  std::string expires_at;
  int reads_for_second_fetch;  // credential reads in total after two fetches
};

class ClaudeTokenExpiry : public ClaudeUsageTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ClaudeTokenExpiry, ExpiredTokensAreReadAgainBeforeTheRequest) {
  credentials_ = credentials(kToken, GetParam().expires_at);
  auto service = make();
  server_.set_default_reply({200, kGoodBody});
  ASSERT_EQ(text(service.get_claude_usage()), kGoodJson);
  now_ += 60s;
  ASSERT_EQ(text(service.get_claude_usage()), kGoodJson);
  EXPECT_EQ(credential_reads_, GetParam().reads_for_second_fetch);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClaudeTokenExpiry,
    ::testing::Values(ExpiryCase{"seconds_far", std::to_string(kNowMs / 1000 + 3600), 1},
                      ExpiryCase{"seconds_within_a_minute", std::to_string(kNowMs / 1000 + 59), 2},
                      ExpiryCase{"milliseconds_far", std::to_string(kNowMs + 3'600'000), 1},
                      ExpiryCase{"milliseconds_within_a_minute", std::to_string(kNowMs + 59'000), 2},
                      ExpiryCase{"fractional_means_none", "1.5", 1},
                      ExpiryCase{"text_means_none", "\"soon\"", 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ClaudeUsageTest, ACallDuringAFetchAnswersTheCacheAtOnce) {
  auto service = make(3000ms);
  server_.enqueue({200, kGoodBody});
  ASSERT_EQ(text(service.get_claude_usage()), kGoodJson);
  now_ += 61s;
  server_.enqueue({200, "", {}, true});  // never ends; the fetch waits for its time-out
  std::optional<ClaudeUsage> slow;
  std::thread fetcher([&] { slow = service.get_claude_usage(); });
  while (!service.fetching()) std::this_thread::yield();
  EXPECT_EQ(text(service.get_claude_usage()), kGoodJson);
  fetcher.join();
  EXPECT_EQ(text(slow), "null");
  EXPECT_FALSE(service.fetching());
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(ClaudeUsageTest, WithoutCredentialsNothingIsAsked) {
  credentials_ = R"({"claudeAiOauth":{"refreshToken":"x"}})";
  auto service = make();
  EXPECT_EQ(text(service.get_claude_usage()), "null");
  credentials_ = "not json";
  EXPECT_EQ(text(service.get_claude_usage()), "null");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST(ClaudeCredentialsFile, IsReadFromTheConfigFolderOnlyWhenItIsAPlainFile) {
  testing::TempHome home;
  const auto folder = home.root() / "claude-config";
  std::filesystem::create_directories(folder);
  ::setenv("CLAUDE_CONFIG_DIR", folder.c_str(), 1);
  EXPECT_EQ(read_claude_credentials_file(), std::nullopt);
  std::ofstream(home.root() / "elsewhere.json") << credentials(kToken);
  std::filesystem::create_symlink(home.root() / "elsewhere.json", folder / ".credentials.json");
  EXPECT_EQ(read_claude_credentials_file(), std::nullopt);  // a link is not followed
  std::filesystem::remove(folder / ".credentials.json");
  std::ofstream(folder / ".credentials.json") << credentials(kToken);
  EXPECT_EQ(read_claude_credentials_file(), credentials(kToken));
  ::unsetenv("CLAUDE_CONFIG_DIR");
  std::filesystem::create_directories(home.home() / ".claude");
  std::ofstream(home.home() / ".claude" / ".credentials.json") << "{}";
  EXPECT_EQ(read_claude_credentials_file(), "{}");
}

}  // namespace
}  // namespace tessary::commands::agent_usage
