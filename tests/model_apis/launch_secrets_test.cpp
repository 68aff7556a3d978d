// The values of saved launch configurations in a real gnome-keyring on a private D-Bus session,
// read back by secret-tool as another client of the same store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/router.hpp"
#include "commands/launch_secrets.hpp"
#include "support/secret_service_session.hpp"

namespace tessary::commands::launch_secrets {
namespace {

using app::Json;

// A function-local static: the session starts at the first call and lasts until the program exits.
// The tests therefore share one store, and a test that saves an item must delete it again.
testing::SecretServiceSession& keyring() {
  static testing::SecretServiceSession session;
  return session;
}

class LaunchSecrets : public ::testing::Test {
 protected:
  // The keyring is started before the commands are bound, so no command can run ahead of the store
  // it needs.
  void SetUp() override {
    keyring();
    bind_launch_secret_commands(router_);
  }
  // Commands are called by name through the router with JSON arguments, so argument checks and
  // their messages are tested along with the storage.
  Result<app::ReplyValue> call(const char* name, Json args) { return router_.call(name, std::move(args)); }
  // Reads the item past the commands under test, by the attributes they must have written: service
  // "Tessary" and the id behind "agent-launch-config:". A missing item shows as empty output.
  std::string lookup(const std::string& id) {
    return keyring().secret_tool({"lookup", "service", "Tessary", "account", "agent-launch-config:" + id}).out;
  }

  // Must stay above router_, which is built from it: members are constructed in the order of
  // declaration and destroyed in reverse.
  app::Runtime runtime_{2, 2};
  app::Router router_{runtime_};
};

TEST_F(LaunchSecrets, StoresReadsReplacesAndDeletesOneItemPerConfiguration) {
  const std::string a = "2f0c6a8e-4b1d-4c55-9a57-0d1e2f3a4b5c";
  const std::string b = "9d8c7b6a-0000-4000-8000-000000000001";
  // The awkward values are deliberate: one has a space and single quotes, the other is empty. Both
  // must come back unchanged, and the empty one must not be dropped.
  ASSERT_TRUE(call("store_launch_config_secrets", {{"configId", a}, {"values", {{"ANTHROPIC_API_KEY", "sk-ant 'x'"}, {"B", ""}}}}));
  ASSERT_TRUE(call("store_launch_config_secrets", {{"configId", b}, {"values", {{"OPENAI_API_KEY", "sk-o"}}}}));
  EXPECT_EQ(lookup(a), R"({"ANTHROPIC_API_KEY":"sk-ant 'x'","B":""})");
  EXPECT_EQ(app::reply_to_text(*call("read_launch_config_secrets", {{"configId", b}})), R"({"OPENAI_API_KEY":"sk-o"})");

  // A second store replaces the item as a whole. Only C is left; a merge would have kept
  // ANTHROPIC_API_KEY and B.
  ASSERT_TRUE(call("store_launch_config_secrets", {{"configId", a}, {"values", {{"C", "3"}}}}));
  EXPECT_EQ(app::reply_to_text(*call("read_launch_config_secrets", {{"configId", a}})), R"({"C":"3"})");

  ASSERT_TRUE(call("delete_launch_config_secrets", {{"configId", a}}));
  EXPECT_EQ(lookup(a), "");
  EXPECT_EQ(lookup(b), R"({"OPENAI_API_KEY":"sk-o"})") << "the other configuration keeps its item";
  // What is not there reads as no values and deletes without complaint.
  EXPECT_EQ(app::reply_to_text(*call("read_launch_config_secrets", {{"configId", a}})), "{}");
  EXPECT_TRUE(call("delete_launch_config_secrets", {{"configId", a}}));
  ASSERT_TRUE(call("delete_launch_config_secrets", {{"configId", b}}));
}

TEST_F(LaunchSecrets, AnItemWrittenByAnotherClientYieldsOnlyItsTexts) {
  // secret-tool writes under the same attributes the commands use, so the read below finds this
  // item. Of its three entries only A holds a string; the number N and the object O are left out
  // without an error.
  ASSERT_EQ(keyring()
                .secret_tool({"store", "--label=x", "service", "Tessary", "account", "agent-launch-config:other"},
                             R"({"A":"1","N":2,"O":{"x":1}})")
                .exit_code,
            0);
  EXPECT_EQ(app::reply_to_text(*call("read_launch_config_secrets", {{"configId", "other"}})), R"({"A":"1"})");
  // The same attributes again, so this text takes the place of the JSON above. Content that does
  // not parse reads as no values, not as a failure.
  ASSERT_EQ(keyring()
                .secret_tool({"store", "--label=x", "service", "Tessary", "account", "agent-launch-config:other"}, "not json")
                .exit_code,
            0);
  EXPECT_EQ(app::reply_to_text(*call("read_launch_config_secrets", {{"configId", "other"}})), "{}");
  ASSERT_TRUE(call("delete_launch_config_secrets", {{"configId", "other"}}));
}

TEST_F(LaunchSecrets, RefusesIdsThatCouldNameAnotherItemAndBadVariables) {
  // The id becomes part of the account attribute, so separators, dots with a slash, and spaces are
  // refused. The last id consists of plain letters and fails only for its length of 129.
  for (const std::string& id : std::vector<std::string>{"", "../x", "a:b", "a b", std::string(129, 'a')}) {
    for (const char* command : {"read_launch_config_secrets", "delete_launch_config_secrets"}) {
      auto refused = call(command, {{"configId", id}});
      ASSERT_FALSE(refused) << command << " " << id;
      EXPECT_EQ(refused.error(), "Invalid launch configuration id");
    }
  }
  // Each pair holds the values to store and the full message expected. An empty name and a value
  // that is not a string are both refused; the number 1 is not turned into "1".
  const std::vector<std::pair<Json, std::string>> refused_values{
      {{{"", "v"}}, "Command `store_launch_config_secrets` got an invalid argument `values`: a variable has an empty name"},
      {{{"K", 1}}, "Command `store_launch_config_secrets` got an invalid argument `values`: the value of `K` is not a text"},
  };
  for (const auto& [values, text] : refused_values) {
    auto bad = call("store_launch_config_secrets", {{"configId", "ok"}, {"values", values}});
    ASSERT_FALSE(bad) << values.dump();
    EXPECT_EQ(bad.error(), text);
  }
  // The id "ok" is valid, so the refusals came from the values alone, and neither attempt may have
  // left an item behind.
  EXPECT_EQ(lookup("ok"), "");
}

TEST_F(LaunchSecrets, KeepsTheValueOfANameTheShellCannotTake) {
  // The launcher's row "1BAD = zzz": left out of the shell's environment, but its value is kept.
  ASSERT_TRUE(call("store_launch_config_secrets", {{"configId", "odd"}, {"values", {{"1BAD", "zzz"}, {"A-B", "y"}, {"OK", "x"}}}}));
  // A leading digit and a hyphen are not allowed in shell variable names, yet both entries are
  // stored and read back beside the ordinary one.
  EXPECT_EQ(app::reply_to_text(*call("read_launch_config_secrets", {{"configId", "odd"}})), R"({"1BAD":"zzz","A-B":"y","OK":"x"})");
  ASSERT_TRUE(call("delete_launch_config_secrets", {{"configId", "odd"}}));
}

}  // namespace
}  // namespace tessary::commands::launch_secrets
