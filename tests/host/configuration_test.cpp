// The embedded configuration: windows at start, deep-link scheme, policy and the permission sets.
#include <gtest/gtest.h>

#include <map>

#include "app/app_context.hpp"
#include "app/crash_reporter.hpp"

namespace tessary::app {
namespace {

// Builds the application context from the embedded configuration and assets, and pins down what
// the program ships with: its start-up windows, what each window may call or emit, and its service
// addresses. The context is built once and only read afterwards; the test that overrides addresses
// works on a copy. Other tests feed small documents or single addresses straight to the parsing
// and checking functions, to fix their rules and exact error texts. Refusals come back as error
// values, which the tests compare word for word.
const AppContext& context() {
  static const AppContext built = *build_app_context(host::embedded_config(), host::embedded_assets());
  return built;
}

TEST(Configuration, IdentityAndStartupWindows) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Tessary");
  EXPECT_EQ(config.version, "1.16.0");
  // The version compiled into the code and the one in the configuration must agree, so a new
  // release changes both together with the literals here.
  EXPECT_EQ(config.version, kAppVersion);
  EXPECT_EQ(config.identifier, "app.tessary");
  EXPECT_EQ(config.deep_link_scheme, "tessary");
  EXPECT_TRUE(config.crash_endpoint.empty());
  EXPECT_TRUE(config.content_security_policy.starts_with("default-src 'self'"));
  // Stops the test here if the count differs, since the windows are read by index below. Their
  // order in the configuration therefore matters too.
  ASSERT_EQ(config.windows.size(), 2u);

  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "/index.html");
  EXPECT_EQ(main.title, "Tessary");
  // std::tie bundles the two fields so that one comparison covers both and a failure prints both.
  EXPECT_EQ(std::tie(main.width, main.height), std::make_tuple(1200, 800));
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.visible && main.focus && main.decorations && main.resizable);

  const auto& tray = config.windows[1];
  EXPECT_EQ(tray.label, "tray-panel");
  EXPECT_EQ(tray.url, "/tray-panel.html");
  EXPECT_EQ(tray.title, "Tessary Tray");
  EXPECT_EQ(std::tie(tray.width, tray.height), std::make_tuple(380, 220));
  // False only when each of the four flags is off, so a single one switched on fails the test.
  EXPECT_FALSE(tray.visible || tray.focus || tray.decorations || tray.resizable);
  EXPECT_TRUE(tray.transparent && tray.always_on_top && tray.skip_taskbar);
}

struct CallCase {
  std::string window;
  std::string name;
  bool allowed;
};

class WindowPermissionTest : public ::testing::TestWithParam<CallCase> {};

// Asks the permission table directly, without a window or page. The window and call names are
// added to the message because a failure would otherwise show only two booleans.
TEST_P(WindowPermissionTest, LeastPrivilegePerWindow) {
  EXPECT_EQ(context().permissions.allows_call(GetParam().window, GetParam().name), GetParam().allowed)
      << GetParam().window << " " << GetParam().name;
}

// Numbered windows share one set, so file-viewer-1734000000000 may write files while still being
// denied a terminal. Near misses matter as much: "mainx" gets nothing from "main", and neither an
// empty nor an unknown label falls back to some default set. A new command or service needs a row
// for the windows that must not have it as well as for those that may.
INSTANTIATE_TEST_SUITE_P(
    Calls, WindowPermissionTest,
    ::testing::Values(CallCase{"main", "write_file_content", true}, CallCase{"main", "host:window.create", true},
                      CallCase{"main", "host:clipboard.writeText", true},
                      CallCase{"main", "host:dialog.save", true}, CallCase{"main", "host:file.writeText", true},
                      CallCase{"palette", "host:dialog.open", false}, CallCase{"palette", "host:file.readText", false},
                      CallCase{"file-viewer-1", "host:file.writeText", false},
                      CallCase{"palette", "search_snippets", true}, CallCase{"palette", "paste_to_active_app", true},
                      CallCase{"palette", "write_file_content", false},
                      CallCase{"palette", "create_terminal_session", false},
                      CallCase{"palette", "host:window.create", false},
                      CallCase{"tray-panel", "cancel_schedule_execution", true},
                      CallCase{"tray-panel", "delete_schedule", false},
                      CallCase{"toast-1", "get_settings", false}, CallCase{"toast-12", "host:clipboard.writeText", false},
                      CallCase{"toast-1", "host:emit", false},
                      CallCase{"diff-3", "get_git_diff", true}, CallCase{"diff-3", "write_file_content", false},
                      CallCase{"file-viewer-1734000000000", "write_file_content", true},
                      CallCase{"file-viewer-1734000000000", "create_terminal_session", false},
                      CallCase{"mainx", "get_tags", false}, CallCase{"", "get_tags", false},
                      CallCase{"some-window", "host:app.version", false},
                      CallCase{"main", "host:auth.storage.get", true}, CallCase{"main", "host:perf.appendLog", true},
                      CallCase{"palette", "host:auth.storage.get", false},
                      CallCase{"diff-3", "host:auth.storage.set", false},
                      CallCase{"file-viewer-1", "host:auth.storage.remove", false},
                      CallCase{"toast-1", "host:services.config", false},
                      CallCase{"palette", "host:services.config", true},
                      CallCase{"tray-panel", "host:perf.appendLog", false},
                      CallCase{"main", "host:fs.watch", true}, CallCase{"file-viewer-1", "host:fs.unwatch", true},
                      CallCase{"palette", "host:fs.watch", false}, CallCase{"diff-3", "host:fs.watch", false}));

// Emitting is granted by event name, separately from calls: the tray panel may send tray-navigate
// but not auth-callback.
TEST(WindowPermissions, EmittedEventsPerWindow) {
  const auto& permissions = context().permissions;
  EXPECT_TRUE(permissions.allows_emit("tray-panel", "tray-navigate"));
  EXPECT_FALSE(permissions.allows_emit("tray-panel", "auth-callback"));
  EXPECT_TRUE(permissions.allows_emit("palette", "edit-snippet"));
  EXPECT_FALSE(permissions.allows_emit("toast-1", "snippets-changed"));
  EXPECT_TRUE(permissions.allows_emit("main", "settings-changed"));
}

// A star may stand for nothing, as in "toast-", and the pattern must cover the whole text, so
// "xtoast-1" fails. A dot is an ordinary character, not a wildcard. For "a*b*c" against "a-b-b-c"
// the second star takes in "-b-"; without the final "c" there is nothing left to match the end.
TEST(WindowPermissions, PatternMatching) {
  EXPECT_TRUE(host::matches_pattern("toast-*", "toast-"));
  EXPECT_TRUE(host::matches_pattern("toast-*", "toast-17"));
  EXPECT_FALSE(host::matches_pattern("toast-*", "xtoast-1"));
  EXPECT_TRUE(host::matches_pattern("host:window.*", "host:window.setSize"));
  EXPECT_FALSE(host::matches_pattern("host:window.*", "host:windowXsetSize"));
  EXPECT_TRUE(host::matches_pattern("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(host::matches_pattern("a*b*c", "a-b-b-"));
}

// Even "*" in the command list covers plain commands only; names starting with "host:" have to be
// granted in the separate "host" list. The set here also leaves out "host" and "emit", which is
// accepted and grants nothing.
TEST(WindowPermissions, CommandWildcardNeverGrantsHostServices) {
  auto table = host::PermissionTable::from_json(nlohmann::json::parse(R"({"windows": [{"label": "w", "commands": ["*"]}]})"));
  ASSERT_TRUE(table.has_value());
  EXPECT_TRUE(table->allows_call("w", "get_tags"));
  EXPECT_FALSE(table->allows_call("w", "host:clipboard.writeText"));
}

struct BadConfigCase {
  std::string document;
  std::string error;
};

class BadPermissionsTest : public ::testing::TestWithParam<BadConfigCase> {};

// One faulty set makes the whole document fail instead of being skipped, so a typing mistake
// cannot quietly take permissions away from a window.
TEST_P(BadPermissionsTest, IsRefusedWithItsReason) {
  auto table = host::PermissionTable::from_json(nlohmann::json::parse(GetParam().document));
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(), GetParam().error);
}

// The last two documents show that the message names the list at fault: a text where a list
// belongs, then a number inside a list.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadPermissionsTest,
    ::testing::Values(BadConfigCase{R"({})", "Failed to read permissions: no \"windows\" list"},
                      BadConfigCase{R"({"windows": [{"commands": []}]})", "Failed to read permissions: a set without a \"label\""},
                      BadConfigCase{R"({"windows": [{"label": "x", "host": "host:emit"}]})",
                                    "Failed to read permissions: \"host\" is not a list"},
                      BadConfigCase{R"({"windows": [{"label": "x", "emit": [1]}]})",
                                    "Failed to read permissions: \"emit\" holds a non-text entry"}));

// The empty braces pass an embedded configuration without files, which must give an error that
// names the missing one.
TEST(AppContext, MissingConfigurationFails) {
  auto built = build_app_context({}, host::embedded_assets());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "Failed to read configuration: tessary.json is missing");
}

TEST(AppContext, BuiltOnTheLargeStackThread) {
  const AppContext built = build_app_context_on_large_stack();
  EXPECT_EQ(built.config.product_name, "Tessary");
}

// Without addresses there are no origins to add to the page policy.
TEST(ServiceAddresses, NothingIsConfiguredByDefault) {
  const auto& config = context().config;
  EXPECT_EQ(config.backend_url, "");
  EXPECT_EQ(config.backend_anon_key, "");
  EXPECT_EQ(config.auth_callback_url, "");
  EXPECT_TRUE(host::service_origins(config).empty());
}

struct AddressCase {
  std::string address;
  std::string error;  // empty: accepted
};

class ServiceAddressTest : public ::testing::TestWithParam<AddressCase> {};

// An accepted address is turned into an empty string, so one comparison covers both outcomes. The
// first argument is the name that the error text uses for the setting.
TEST_P(ServiceAddressTest, HttpsOrLoopbackOnly) {
  auto checked = host::check_service_address("backend address", GetParam().address);
  EXPECT_EQ(checked ? std::string() : checked.error(), GetParam().error) << GetParam().address;
}

const std::string kNotHttps = "Failed to read configuration: the backend address must use https (plain http only to this machine)";
// The empty address passes because it means the service is not set up. Plain http is accepted for
// loopback hosts with or without a port or path, IPv6 in brackets included. The host is compared
// as a whole: 127.0.0.1.example.com starts like a loopback address but belongs to another machine.
// Being local does not help another scheme such as ftp.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ServiceAddressTest,
    ::testing::Values(AddressCase{"", ""}, AddressCase{"https://abc.example.co", ""},
                      AddressCase{"http://127.0.0.1:5173", ""}, AddressCase{"http://localhost:80/x", ""},
                      AddressCase{"http://[::1]:9/", ""}, AddressCase{"http://example.com", kNotHttps},
                      AddressCase{"http://127.0.0.1.example.com", kNotHttps}, AddressCase{"ftp://127.0.0.1", kNotHttps},
                      AddressCase{"javascript:alert(1)", "Failed to read configuration: the backend address is not an address"},
                      AddressCase{"not an address", "Failed to read configuration: the backend address is not an address"}));

TEST(ServiceAddresses, EnvironmentReplacesThemAndWidensConnectAndImageSources) {
  // A copy, because the context is shared and other tests expect its addresses to be empty.
  host::AppConfig config = context().config;
  const std::map<std::string, std::string> environment = {
      {host::kBackendUrlVariable, "http://127.0.0.1:4100"},
      {host::kBackendAnonKeyVariable, "anon-key"},
      {host::kAuthCallbackUrlVariable, "http://plain.example.com/auth/callback.html"},  // refused: kept empty
      {host::kCrashReportUrlVariable, "http://0123456789abcdef0123456789abcdef@127.0.0.1:4200/7"},
  };
  // The lookup is passed in as a function, so the test needs no real environment variables. A name
  // that is not in the map gives no value, as an unset variable would.
  host::apply_service_overrides(config, [&](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional(found->second);
  });
  EXPECT_EQ(config.backend_url, "http://127.0.0.1:4100");
  EXPECT_EQ(config.backend_anon_key, "anon-key");
  EXPECT_EQ(config.auth_callback_url, "");
  EXPECT_EQ(host::service_origins(config),
            (std::vector<std::string>{"http://127.0.0.1:4100", "http://127.0.0.1:4200"}));

  const std::string policy = host::policy_with_origins(config.content_security_policy, host::service_origins(config));
  // The search text includes the separators on both sides, so it matches the complete directive
  // and an extra source in it would fail the test.
  EXPECT_NE(policy.find("; connect-src 'self' http://127.0.0.1:4100 http://127.0.0.1:4200;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; img-src 'self' data: blob: http://127.0.0.1:4100 http://127.0.0.1:4200;"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << "other directives stay as they were";
  // A policy without these two directives gains them. Each must then list 'self' again, because a
  // browser stops using default-src for a kind of request once that kind has its own directive.
  EXPECT_EQ(host::policy_with_origins("default-src 'self'", {"https://a.example"}),
            "default-src 'self'; connect-src 'self' https://a.example; img-src 'self' https://a.example");
}

TEST(CrashReporter, ReleaseNamesPackageAndVersion) {
  const auto options = default_crash_reporter_options();
  EXPECT_EQ(options.release, "tessary@1.16.0");
  EXPECT_EQ(options.environment, "production");
  // With no endpoint set, the default options name nowhere to send reports.
  EXPECT_TRUE(options.endpoint.empty());
}

}  // namespace
}  // namespace tessary::app
