// The byok_* commands through the router: keys in a real gnome-keyring on a private D-Bus
// session (cross-checked with secret-tool), chats against a loopback server playing both APIs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/router.hpp"
#include "commands/byok.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/secret_service_session.hpp"

namespace tessary::commands::byok {
namespace {

using app::Json;
using testing::LoopbackHttpServer;

constexpr const char* kAnthropicKey = "sk-ant-test-5f1e2d";
constexpr const char* kOpenAiKey = "sk-openai-test-9a8b7c";

// One keyring per test program (ctest runs each test in a process of its own).
testing::SecretServiceSession& keyring() {
  static testing::SecretServiceSession session;
  return session;
}

class Byok : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring();
    bind_byok_commands(router_);
    ::setenv(kAnthropicBaseVariable, server_.base_url().c_str(), 1);
    ::setenv(kOpenAiBaseVariable, server_.base_url().c_str(), 1);
  }
  void TearDown() override {
    (void)router_.call("byok_delete_key", {{"provider", "anthropic"}});
    (void)router_.call("byok_delete_key", {{"provider", "openai"}});
    ::unsetenv(kAnthropicBaseVariable);
    ::unsetenv(kOpenAiBaseVariable);
  }

  Result<app::ReplyValue> call(const char* name, Json args = Json::object()) { return router_.call(name, std::move(args)); }
  std::string lookup(const char* account) {
    return keyring().secret_tool({"lookup", "service", "Tessary", "account", account}).out;
  }
  void store_keys() {
    ASSERT_TRUE(call("byok_set_key", {{"provider", "anthropic"}, {"key", kAnthropicKey}}));
    ASSERT_TRUE(call("byok_set_key", {{"provider", "openai"}, {"key", kOpenAiKey}}));
  }

  app::Runtime runtime_{2, 2};
  app::Router router_{runtime_};
  LoopbackHttpServer server_;
};

std::string text_of(const app::ReplyValue& value) { return app::reply_to_text(value); }

TEST_F(Byok, StoresTrimmedKeysReportsAndDeletesThem) {
  EXPECT_EQ(text_of(*call("byok_key_status")), R"({"anthropic":false,"openai":false})");
  ASSERT_TRUE(call("byok_set_key", {{"provider", "anthropic"}, {"key", std::string("  ") + kAnthropicKey + "  "}}));
  EXPECT_EQ(lookup("anthropic-api-key"), kAnthropicKey);
  EXPECT_EQ(text_of(*call("byok_key_status")), R"({"anthropic":true,"openai":false})");

  // Replacing keeps one item with the new key.
  ASSERT_TRUE(call("byok_set_key", {{"provider", "anthropic"}, {"key", "sk-ant-second"}}));
  EXPECT_EQ(lookup("anthropic-api-key"), "sk-ant-second");

  ASSERT_TRUE(call("byok_delete_key", {{"provider", "anthropic"}}));
  EXPECT_EQ(lookup("anthropic-api-key"), "");
  // Deleting what is not there is no error.
  EXPECT_EQ(text_of(*call("byok_delete_key", {{"provider", "anthropic"}})), "null");

  // Only an OpenAI item, written by another client of the store.
  ASSERT_EQ(keyring().secret_tool({"store", "--label=x", "service", "Tessary", "account", "openai-api-key"}, kOpenAiKey)
                .exit_code,
            0);
  EXPECT_EQ(text_of(*call("byok_key_status")), R"({"anthropic":false,"openai":true})");
}

struct KeyErrorCase {
  const char* command;
  Json args;
  const char* error;
};

class ByokKeyErrors : public Byok, public ::testing::WithParamInterface<KeyErrorCase> {};

TEST_P(ByokKeyErrors, NameTheFault) {
  const auto answer = call(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_EQ(text_of(*call("byok_key_status")), R"({"anthropic":false,"openai":false})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ByokKeyErrors,
    ::testing::Values(
        KeyErrorCase{"byok_set_key", {{"provider", "Anthropic"}, {"key", ""}}, "Unknown provider: Anthropic"},
        KeyErrorCase{"byok_set_key", {{"provider", "anthropic"}, {"key", "   "}}, "API key cannot be empty"},
        KeyErrorCase{"byok_set_key", {{"provider", "openai"}, {"key", "\u3000\t\u00a0"}}, "API key cannot be empty"},
        KeyErrorCase{"byok_delete_key", {{"provider", "gemini"}}, "Unknown provider: gemini"},
        KeyErrorCase{"byok_chat", {{"provider", "OpenAI"}, {"messages", Json::array()}}, "Unknown provider: OpenAI"},
        KeyErrorCase{"byok_chat", {{"provider", "anthropic"}, {"messages", Json::array()}}, "NO_API_KEY"}));

struct RequestCase {
  const char* name;
  Json args;
  const char* path;
  const char* body;
};

class ByokRequests : public Byok, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ByokRequests, AreSentByteForByte) {
  store_keys();
  server_.set_default_reply({200, R"({"content":[{"type":"text","text":"ok"}],"choices":[{"message":{"content":"ok"}}]})"});
  const auto answer = call("byok_chat", GetParam().args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(text_of(*answer), "\"ok\"");
  ASSERT_EQ(server_.request_count(), 1u);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, GetParam().path);
  EXPECT_EQ(request.body, GetParam().body);
  LoopbackHttpServer::Headers ours(request.headers.begin() + 1, request.headers.end() - 1);  // without Host, Content-Length
  if (std::string_view(GetParam().path) == "/v1/messages") {
    EXPECT_EQ(ours, (LoopbackHttpServer::Headers{
                        {"x-api-key", kAnthropicKey}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}));
  } else {
    EXPECT_EQ(ours, (LoopbackHttpServer::Headers{{"Authorization", std::string("Bearer ") + kOpenAiKey},
                                                 {"content-type", "application/json"}}));
  }
}

const Json kHello = Json::array({{{"role", "user"}, {"content", "hi \"there\"\n"}}});

INSTANTIATE_TEST_SUITE_P(
    Table, ByokRequests,
    ::testing::Values(
        RequestCase{"anthropic defaults",
                    {{"provider", "anthropic"}, {"messages", kHello}},
                    "/v1/messages",
                    R"({"max_tokens":1024,"messages":[{"content":"hi \"there\"\n","role":"user"}],"model":"claude-haiku-4-5-20251001"})"},
        RequestCase{"anthropic everything given",
                    {{"provider", "anthropic"},
                     {"messages", Json::array({{{"role", "user"}, {"content", "a"}}, {{"role", "assistant"}, {"content", "b"}, {"extra", 1}}})},
                     {"model", " my-model "},
                     {"system", ""},
                     {"maxTokens", 0},
                     {"temperature", 0.3}},
                    "/v1/messages",
                    R"({"max_tokens":0,"messages":[{"content":"a","role":"user"},{"content":"b","role":"assistant"}],"model":" my-model ","system":"","temperature":0.3})"},
        RequestCase{"openai blank model and empty system",
                    {{"provider", "openai"}, {"messages", kHello}, {"model", "   "}, {"system", ""}},
                    "/v1/chat/completions",
                    R"({"max_tokens":1024,"messages":[{"content":"","role":"system"},{"content":"hi \"there\"\n","role":"user"}],"model":"gpt-4o-mini"})"},
        RequestCase{"openai temperature and tokens",
                    {{"provider", "openai"}, {"messages", kHello}, {"maxTokens", 77}, {"temperature", 0.7}, {"system", "Be brief"}},
                    "/v1/chat/completions",
                    R"({"max_tokens":77,"messages":[{"content":"Be brief","role":"system"},{"content":"hi \"there\"\n","role":"user"}],"model":"gpt-4o-mini","temperature":0.7})"}),
    [](const auto& row) {
      std::string name = row.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

struct ReplyCase {
  const char* name;
  const char* provider;
  LoopbackHttpServer::Reply reply;
  bool ok;
  std::string expected;  // the reply text, or the error text
};

class ByokReplies : public Byok, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ByokReplies, BecomeTextOrTheErrorText) {
  store_keys();
  server_.enqueue(GetParam().reply);
  const auto answer = call("byok_chat", {{"provider", GetParam().provider}, {"messages", kHello}});
  ASSERT_EQ(answer.has_value(), GetParam().ok) << (answer ? text_of(*answer) : answer.error());
  if (answer) {
    EXPECT_EQ(*answer, app::ReplyValue(GetParam().expected));
  } else {
    EXPECT_EQ(answer.error(), GetParam().expected);
  }
}

const std::string kLongBody = std::string(1000, 'x');
const std::string kWideBody = [] {
  std::string body;
  for (int i = 0; i < 400; ++i) body += "é";
  return body;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, ByokReplies,
    ::testing::Values(
        ReplyCase{"anthropic_text_blocks_joined", "anthropic",
                  {200, R"({"content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"t"},{"type":"text","text":"lo"}]})"},
                  true, "Hello"},
        ReplyCase{"anthropic_without_content", "anthropic", {200, R"({"id":"m"})"}, true, ""},
        ReplyCase{"openai_content", "openai", {200, R"({"choices":[{"message":{"content":"ls -la"}}]})"}, true, "ls -la"},
        ReplyCase{"openai_null_content", "openai", {200, R"({"choices":[{"message":{"content":null}}]})"}, true, ""},
        ReplyCase{"openai_no_choices", "openai", {200, R"({"choices":[]})"}, true, ""},
        ReplyCase{"unauthorized", "anthropic", {401, "{}"}, false, "INVALID_API_KEY"},
        ReplyCase{"forbidden", "openai", {403, "{}"}, false, "INVALID_API_KEY"},
        ReplyCase{"rate_limited", "openai", {429, "{}"}, false, "RATE_LIMITED"},
        ReplyCase{"server_error_cut_to_300", "anthropic", {500, kLongBody}, false, "API error (500): " + std::string(300, 'x')},
        ReplyCase{"cut_counts_characters", "openai", {502, kWideBody}, false, "API error (502): " + kWideBody.substr(0, 600)},
        ReplyCase{"unreadable_error_body", "anthropic", {404, "partial", {}, false, true}, false, "API error (404): "},
        ReplyCase{"not_json_anthropic", "anthropic", {200, "<html>"}, false,
                  "Failed to parse Anthropic response: [json.exception.parse_error.101] parse error at line 1, column 1: "
                  "syntax error while parsing value - invalid literal; last read: '<'"},
        ReplyCase{"not_json_openai", "openai", {200, ""}, false,
                  "Failed to parse OpenAI response: [json.exception.parse_error.101] parse error at line 1, column 1: "
                  "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Byok, NoResponseNamesTheProvider) {
  store_keys();
  int closed_port = 0;
  {
    LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port);
  ::setenv(kOpenAiBaseVariable, base.c_str(), 1);
  const auto answer = call("byok_chat", {{"provider", "openai"}, {"messages", kHello}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Request to OpenAI failed: Failed to connect to 127.0.0.1 port ")) << answer.error();
}

TEST_F(Byok, NothingLoggedHoldsAKey) {
  testing::LogCapture log;
  store_keys();
  server_.enqueue({401, "{}"});
  (void)call("byok_chat", {{"provider", "anthropic"}, {"messages", kHello}});
  (void)call("byok_key_status");
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(kAnthropicKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kOpenAiKey), std::string::npos) << line;
  }
}

TEST(ByokFloats, TemperatureIsTheShortestExactFloat) {
  EXPECT_EQ(shortest_float_text(0.3f), "0.3");
  EXPECT_EQ(shortest_float_text(1.0f), "1");
  EXPECT_EQ(shortest_float_text(0.1f + 0.2f), "0.3");
  EXPECT_EQ(shortest_float_text(1e-7f), "1e-07");
}

}  // namespace
}  // namespace tessary::commands::byok
