// The sign-in store's host service: items in a real gnome-keyring on a private D-Bus session,
// cross-checked with secret-tool; only the main window is served.
#include <gtest/gtest.h>

#include "app/account_services.hpp"
#include "support/secret_service_session.hpp"

namespace tessary::app {
namespace {

using Json = nlohmann::json;

// One keyring session serves the whole test program, started by the first call. Items therefore
// outlive a test unless it removes them.
testing::SecretServiceSession& keyring() {
  static testing::SecretServiceSession session;
  return session;
}

constexpr const char* kKey = "sb-127-auth-token";
// The service treats this as plain text: "get" returns it as a JSON string, not as a parsed
// object.
constexpr const char* kSession = R"({"access_token":"at-1","refresh_token":"rt-1"})";

// Reads the item with secret-tool rather than through the service, which also pins its attributes:
// service "Tessary" and account "auth:" plus the key. A missing item reads as "".
std::string lookup(const std::string& key) {
  return keyring().secret_tool({"lookup", "service", "Tessary", "account", std::string("auth:") + key}).out;
}

class AuthStorage : public ::testing::Test {
 protected:
  void SetUp() override { keyring(); }
  // Runs after a failed assertion too, so no item leaks into the next test. The result is dropped
  // because the item may already be gone.
  void TearDown() override { (void)answer_auth_storage("main", "remove", {{"key", kKey}}); }
};

TEST_F(AuthStorage, StoresReadsAndRemovesTheSessionInTheKeyring) {
  // A key without an item is a successful answer of null, not an error.
  EXPECT_EQ(*answer_auth_storage("main", "get", {{"key", kKey}}), Json(nullptr));
  ASSERT_TRUE(answer_auth_storage("main", "set", {{"key", kKey}, {"value", kSession}}));
  EXPECT_EQ(*answer_auth_storage("main", "get", {{"key", kKey}}), Json(kSession));
  EXPECT_EQ(lookup(kKey), kSession);

  // A second "set" under the same key must replace the value that secret-tool finds.
  ASSERT_TRUE(answer_auth_storage("main", "set", {{"key", kKey}, {"value", "replaced"}}));
  EXPECT_EQ(lookup(kKey), "replaced");

  ASSERT_TRUE(answer_auth_storage("main", "remove", {{"key", kKey}}));
  EXPECT_EQ(lookup(kKey), "");
  EXPECT_TRUE(answer_auth_storage("main", "remove", {{"key", kKey}})) << "removing a missing item is not a failure";
}

TEST_F(AuthStorage, ServesTheMainWindowOnly) {
  ASSERT_TRUE(answer_auth_storage("main", "set", {{"key", kKey}, {"value", kSession}}));
  // "main-2" and the empty name show that the window must match exactly, not by prefix.
  for (const char* window : {"palette", "toast-1", "diff-3", "file-viewer-9", "tray-panel", "main-2", ""}) {
    for (const char* operation : {"get", "set", "remove"}) {
      // The arguments are valid for all three operations, so the window alone can cause the
      // refusal.
      auto answer = answer_auth_storage(window, operation, {{"key", kKey}, {"value", "planted"}});
      ASSERT_FALSE(answer) << window << " " << operation;
      EXPECT_EQ(answer.error(), "Failed to use the sign-in store: only the main window may");
    }
  }
  // Neither the refused "set" nor the refused "remove" touched the item.
  EXPECT_EQ(lookup(kKey), kSession);
}

struct BadCall {
  std::string operation;
  Json args;
  std::string error;
};

class AuthStorageBadCall : public ::testing::TestWithParam<BadCall> {};

// The call comes from "main", so the refusal must come from the operation or its arguments, and
// the whole message is compared.
TEST_P(AuthStorageBadCall, IsRefusedWithItsReason) {
  keyring();
  auto answer = answer_auth_storage("main", GetParam().operation, GetParam().args);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
}

// The length cases use a 129-character key and a value one byte over 256 KiB (262,145 bytes).
// "list" carries a key, so that its refusal is about the operation's name.
INSTANTIATE_TEST_SUITE_P(
    Calls, AuthStorageBadCall,
    ::testing::Values(
        BadCall{"get", Json::object(), R"(Invalid arguments for host:auth.storage.get: "key" must be text)"},
        BadCall{"get", {{"key", 7}}, R"(Invalid arguments for host:auth.storage.get: "key" must be text)"},
        BadCall{"get", {{"key", ""}}, R"(Invalid arguments for host:auth.storage.get: "key" is not a storage key)"},
        BadCall{"get", {{"key", "../x"}}, R"(Invalid arguments for host:auth.storage.get: "key" is not a storage key)"},
        BadCall{"set", {{"key", "a b"}, {"value", "v"}},
                R"(Invalid arguments for host:auth.storage.set: "key" is not a storage key)"},
        BadCall{"set", {{"key", std::string(129, 'k')}, {"value", "v"}},
                R"(Invalid arguments for host:auth.storage.set: "key" is not a storage key)"},
        BadCall{"set", {{"key", "k"}}, R"(Invalid arguments for host:auth.storage.set: "value" must be text)"},
        BadCall{"set", {{"key", "k"}, {"value", std::string(256 * 1024 + 1, 'v')}},
                R"(Invalid arguments for host:auth.storage.set: "value" is too long)"},
        BadCall{"list", {{"key", "k"}}, "Unknown sign-in store operation: list"}));

}  // namespace
}  // namespace tessary::app
