// The byok_* commands on a session bus where nothing serves the Secret Service: every key
// operation fails with the secret store's own description, and a chat never claims that no key
// was configured. (A program of its own: GLib keeps the first session bus a process connects to.)
#include <gtest/gtest.h>

#include "app/router.hpp"
#include "commands/byok.hpp"
#include "support/secret_service_session.hpp"

namespace tessary::commands::byok {
namespace {

using app::Json;

class WithoutSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    static testing::SecretServiceSession bus_only(false);
    bind_byok_commands(router_);
  }
  app::Runtime runtime_{1, 1};
  app::Router router_{runtime_};
};

struct Case {
  const char* command;
  Json args;
  const char* prefix;
};

class KeyOperations : public WithoutSecretService, public ::testing::WithParamInterface<Case> {};

TEST_P(KeyOperations, FailWithTheStoresDescription) {
  const auto answer = router_.call(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(GetParam().prefix)) << answer.error();
  EXPECT_GT(answer.error().size(), std::string_view(GetParam().prefix).size()) << answer.error();
  EXPECT_NE(answer.error(), "NO_API_KEY");
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyOperations,
    ::testing::Values(Case{"byok_set_key", {{"provider", "anthropic"}, {"key", "sk-1"}}, "Secret Service error: "},
                      Case{"byok_delete_key", {{"provider", "openai"}}, "Secret Service error: "},
                      Case{"byok_chat",
                           {{"provider", "anthropic"}, {"messages", Json::array({{{"role", "user"}, {"content", "x"}}})}},
                           "Secret Service error: "}));

TEST_F(WithoutSecretService, KeyStatusSaysNoKeys) {
  const auto answer = router_.call("byok_key_status");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(app::reply_to_text(*answer), R"({"anthropic":false,"openai":false})");
}

}  // namespace
}  // namespace tessary::commands::byok
