// Codex plan usage: the address from config.toml, the token from auth.json in CODEX_HOME, and
// the replies of a loopback server playing the usage endpoint.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/codex_usage.hpp"
#include "db/models/record_json.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands::codex_usage {
namespace {

using testing::LoopbackHttpServer;
using namespace std::chrono_literals;

struct ConfigCase {
  const char* name;
  const char* config;
  const char* url;
};

class CodexConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(CodexConfig, GivesTheUsageAddress) { EXPECT_EQ(usage_url_from_config(GetParam().config), GetParam().url); }

INSTANTIATE_TEST_SUITE_P(
    Table, CodexConfig,
    ::testing::Values(
        ConfigCase{"none", "model = \"o3\"\n", "https://chatgpt.com/backend-api/wham/usage"},
        ConfigCase{"double_quotes_backend_api_slash", "chatgpt_base_url = \"https://x.test/backend-api/\"\n",
                   "https://x.test/backend-api/wham/usage"},
        ConfigCase{"single_quotes_bare_host", "chatgpt_base_url='https://x.test'", "https://x.test/backend-api/wham/usage"},
        ConfigCase{"equals_in_value_cuts_it", "chatgpt_base_url = \"https://x.test/p?a=b\"\n",
                   "https://x.test/p?a/backend-api/wham/usage"},
        ConfigCase{"empty_then_good", "chatgpt_base_url = \"\"\r\n  chatgpt_base_url=https://y.test//\r\n",
                   "https://y.test/backend-api/wham/usage"},
        ConfigCase{"longer_key_is_another_key", "chatgpt_base_url_v2 = \"https://z.test\"\n",
                   "https://chatgpt.com/backend-api/wham/usage"},
        ConfigCase{"no_equals_skipped", "chatgpt_base_url \"https://z.test\"\nchatgpt_base_url\t= \"https://w.test\"",
                   "https://w.test/backend-api/wham/usage"},
        ConfigCase{"plain_http_still_decides", "chatgpt_base_url = \"http://example.com\"\n",
                   "http://example.com/backend-api/wham/usage"}),
    [](const auto& row) { return std::string(row.param.name); });

const char* kGoodBody = R"({"plan_type":"plus","rate_limit":{"limit_reached":true,
  "primary_window":{"used_percent":12.5,"reset_at":1800000000,"limit_window_seconds":18000},
  "secondary_window":{"used_percent":3,"reset_at":1800500000,"limit_window_seconds":604800}},
  "code_review_rate_limit":{"primary_window":{"used_percent":0,"reset_at":1,"limit_window_seconds":2}}})";
const char* kGoodJson =
    R"({"planType":"plus","primaryWindow":{"usedPercent":12.5,"resetAt":1800000000,"limitWindowSeconds":18000},)"
    R"("secondaryWindow":{"usedPercent":3.0,"resetAt":1800500000,"limitWindowSeconds":604800},)"
    R"("codeReviewWindow":{"usedPercent":0.0,"resetAt":1,"limitWindowSeconds":2},"limitReached":true})";

class CodexUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.root() / "codex";
    std::filesystem::create_directories(folder_);
    ::setenv("CODEX_HOME", folder_.c_str(), 1);
    write("auth.json", R"({"OPENAI_API_KEY":null,"tokens":{"access_token":" tok-123 ","account_id":"acct-9","id_token":"x"}})");
    write("config.toml", "chatgpt_base_url = \"" + server_.base_url() + "/backend-api/\"\n");
  }
  void TearDown() override { ::unsetenv("CODEX_HOME"); }

  void write(const char* name, const std::string& text) { std::ofstream(folder_ / name) << text; }
  CodexUsageService make(std::chrono::milliseconds timeout = 2000ms) {
    CodexUsageOptions options;
    options.monotonic_now = [this] { return now_; };
    options.request_timeout = timeout;
    return CodexUsageService(options);
  }
  static std::string text(const std::optional<CodexUsage>& usage) { return models::to_json_text(usage); }

  testing::TempHome home_;
  std::filesystem::path folder_;
  std::chrono::steady_clock::time_point now_{};
  LoopbackHttpServer server_;
};

TEST_F(CodexUsageTest, ReadsCodexHomeAndSendsTheHeadersInOrder) {
  auto service = make();
  server_.enqueue({200, kGoodBody});
  EXPECT_EQ(text(service.get_codex_usage()), kGoodJson);
  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.target, "/backend-api/wham/usage");
  EXPECT_EQ(request.headers, (LoopbackHttpServer::Headers{{"Host", "127.0.0.1:" + std::to_string(server_.port())},
                                                          {"Authorization", "Bearer tok-123"},
                                                          {"User-Agent", "Tessary"},
                                                          {"Accept", "application/json"},
                                                          {"ChatGPT-Account-Id", "acct-9"}}));
  now_ += 59s;
  EXPECT_EQ(text(service.get_codex_usage()), kGoodJson);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(CodexUsageTest, WithoutAnAccountIdTheHeaderIsLeftOut) {
  write("auth.json", R"({"tokens":{"access_token":"tok","account_id":null}})");
  auto service = make();
  server_.enqueue({200, "{}"});
  EXPECT_EQ(text(service.get_codex_usage()),
            R"({"planType":null,"primaryWindow":null,"secondaryWindow":null,"codeReviewWindow":null,"limitReached":false})");
  EXPECT_EQ(server_.requests().at(0).header("ChatGPT-Account-Id"), "");
  EXPECT_EQ(server_.requests().at(0).headers.size(), 4u);
}

struct AuthCase {
  const char* name;
  const char* auth;  // nullptr: no file
};

class CodexUnusableAuth : public CodexUsageTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(CodexUnusableAuth, AnswersNullWithoutAsking) {
  if (GetParam().auth) {
    write("auth.json", GetParam().auth);
  } else {
    std::filesystem::remove(folder_ / "auth.json");
  }
  auto service = make();
  EXPECT_EQ(text(service.get_codex_usage()), "null");
  EXPECT_EQ(server_.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CodexUnusableAuth,
                         ::testing::Values(AuthCase{"missing", nullptr}, AuthCase{"not_json", "tokens="},
                                           AuthCase{"no_tokens", R"({"OPENAI_API_KEY":"sk"})"},
                                           AuthCase{"null_tokens", R"({"tokens":null})"},
                                           AuthCase{"spaces_only", R"({"tokens":{"access_token":"   "}})"},
                                           AuthCase{"token_not_text", R"({"tokens":{"access_token":5}})"},
                                           AuthCase{"account_not_text", R"({"tokens":{"access_token":"t","account_id":7}})"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct CodexReplyCase {
  const char* name;
  LoopbackHttpServer::Reply reply;
  const char* answer;
  bool cached;
};

class CodexFirstReply : public CodexUsageTest, public ::testing::WithParamInterface<CodexReplyCase> {};

TEST_P(CodexFirstReply, GivesTheAnswerAndCachesOnlySuccesses) {
  auto service = make(300ms);
  server_.enqueue(GetParam().reply);
  EXPECT_EQ(text(service.get_codex_usage()), GetParam().answer);
  EXPECT_FALSE(service.fetching());
  server_.set_default_reply({500, ""});
  EXPECT_EQ(text(service.get_codex_usage()), GetParam().cached ? GetParam().answer : "null");
  EXPECT_EQ(server_.request_count(), GetParam().cached ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodexFirstReply,
    ::testing::Values(
        CodexReplyCase{"good", {200, kGoodBody}, kGoodJson, true},
        CodexReplyCase{"window_without_length",
                       {200, R"({"plan_type":5,"rate_limit":{"limit_reached":"true","primary_window":{"used_percent":1,"reset_at":2},
                         "secondary_window":{"used_percent":1,"reset_at":2,"limit_window_seconds":3}}})"},
                       R"({"planType":null,"primaryWindow":null,"secondaryWindow":{"usedPercent":1.0,"resetAt":2,"limitWindowSeconds":3},"codeReviewWindow":null,"limitReached":false})",
                       true},
        CodexReplyCase{"fractional_reset_at",
                       {200, R"({"rate_limit":{"primary_window":{"used_percent":1,"reset_at":2.0,"limit_window_seconds":3}}})"},
                       R"({"planType":null,"primaryWindow":null,"secondaryWindow":null,"codeReviewWindow":null,"limitReached":false})",
                       true},
        CodexReplyCase{"too_large_reset_at",
                       {200, R"({"rate_limit":{"primary_window":{"used_percent":1,"reset_at":9223372036854775808,"limit_window_seconds":3}}})"},
                       R"({"planType":null,"primaryWindow":null,"secondaryWindow":null,"codeReviewWindow":null,"limitReached":false})",
                       true},
        CodexReplyCase{"unauthorized", {401, ""}, "null", false},
        CodexReplyCase{"forbidden", {403, ""}, "null", false},
        CodexReplyCase{"rate_limited_first", {429, ""}, "null", false},
        CodexReplyCase{"server_error", {500, ""}, "null", false},
        CodexReplyCase{"not_json", {200, "<html>"}, "null", false},
        CodexReplyCase{"never_ends", {200, "{", {}, true}, "null", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CodexUsageTest, AfterASuccessFailuresAnswerTheEarlierUsage) {
  testing::LogCapture log;
  auto service = make();
  server_.enqueue({200, kGoodBody});
  ASSERT_EQ(text(service.get_codex_usage()), kGoodJson);
  now_ += 60s;
  server_.enqueue({401, ""});
  EXPECT_EQ(text(service.get_codex_usage()), kGoodJson);
  EXPECT_TRUE(log.contains("[CodexUsage] Auth failed (401 Unauthorized), token may need refresh"));
  server_.enqueue({429, ""});
  EXPECT_EQ(text(service.get_codex_usage()), kGoodJson);
  EXPECT_TRUE(log.contains("[CodexUsage] Rate limited (429), backing off for 300s"));
  now_ += 299s;
  EXPECT_EQ(text(service.get_codex_usage()), kGoodJson);
  EXPECT_EQ(server_.request_count(), 3u);
  now_ += 1s;
  server_.enqueue({503, ""});
  EXPECT_EQ(text(service.get_codex_usage()), kGoodJson);
  EXPECT_TRUE(log.contains("[CodexUsage] API returned status 503 Service Unavailable"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("tok-123"), std::string::npos) << line;
}

TEST_F(CodexUsageTest, APlainHttpAddressAwayFromThisComputerGetsNoRequest) {
  LoopbackHttpServer::Reply never_used{200, kGoodBody};
  server_.enqueue(never_used);
  write("config.toml", "chatgpt_base_url = \"http://127.0.0.1.example.invalid:" + std::to_string(server_.port()) + "\"\n");
  auto service = make();
  EXPECT_EQ(text(service.get_codex_usage()), "null");
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace tessary::commands::codex_usage
