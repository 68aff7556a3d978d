// The launch-configuration secret commands where nothing serves the Secret Service: each fails with
// the store's own description, so the page can tell the user that nothing was saved.
#include <gtest/gtest.h>

#include "app/router.hpp"
#include "commands/launch_secrets.hpp"
#include "support/secret_service_session.hpp"

namespace tessary::commands::launch_secrets {
namespace {

using app::Json;

TEST(LaunchSecretsWithoutSecretService, EveryOperationFailsWithTheStoresDescription) {
  static testing::SecretServiceSession bus_only(false);
  app::Runtime runtime{1, 1};
  app::Router router{runtime};
  bind_launch_secret_commands(router);
  const std::pair<const char*, Json> calls[] = {
      {"store_launch_config_secrets", {{"configId", "c1"}, {"values", {{"KEY", "v"}}}}},
      {"read_launch_config_secrets", {{"configId", "c1"}}},
      {"delete_launch_config_secrets", {{"configId", "c1"}}},
  };
  for (const auto& [command, args] : calls) {
    auto answer = router.call(command, args);
    ASSERT_FALSE(answer) << command;
    EXPECT_TRUE(answer.error().starts_with("Secret Service error: ")) << answer.error();
    EXPECT_GT(answer.error().size(), std::string_view("Secret Service error: ").size());
  }
}

}  // namespace
}  // namespace tessary::commands::launch_secrets
