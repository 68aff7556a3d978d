// The schedule-server installer on a temporary home: the copy, the registration in ~/.claude.json,
// the lookups, the manual-setup text, opening another client's file, and the start-up refresh.
#include "commands/mcp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/router.hpp"
#include "app/runtime.hpp"
#include "integration_fixture.hpp"
#include "commands/claude_config_editor.hpp"
#include "support/config_links.hpp"
#include "support/run_command.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The zeroed struct means a file that can't be read gives time 0, which matches none of the times
// the tests set.
timespec mtime_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mtim;
}

// Sets access and modification time to the same whole second with no nanoseconds, so that tests
// can compare times by tv_sec alone. Passing 0 as flags follows a symbolic link to its target.
void set_mtime(const fs::path& file, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Starts each test with the real server program in the application's folder and nothing installed
// in the home. Tests that need another state remove the bundle copy or write the installed file
// themselves.
class McpInstaller : public testing::IntegrationTest {
 protected:
  McpInstaller() {
    // The real schedule server as the bundle carries it.
    fs::copy_file(TESSARY_MCP_BIN, bundle_copy());
    // A fixed time in the past: an install that stamped the copy with the current time would fail
    // the comparison with tv_sec.
    set_mtime(bundle_copy(), 1'700'000'000);
  }
  fs::path bundle_copy() const { return app_folder_ / "tessary-mcp"; }
  fs::path installed() const { return home() / ".local" / "bin" / "tessary-mcp"; }
  // The exact text expected for one registration, with its keys in alphabetical order. The first
  // line carries the indent, but there is no comma or newline at the end, so callers can place it
  // last or before another member. With an indent of four spaces, "args" stands at six.
  std::string entry(const std::string& indent) const {
    return indent + "\"Tessary\": {\n" + indent + "  \"args\": [],\n" + indent + "  \"command\": \"" +
           installed().string() + "\",\n" + indent + "  \"type\": \"stdio\"\n" + indent + "}";
  }
};

// The file is compared as whole text, which pins the two-space indent and the absence of a final
// newline. The status names the installed copy although the bundle copy still exists, so the
// installed one comes first in the lookup.
TEST_F(McpInstaller, InstallCopiesKeepingTheTimeAndRegistersInANewConfiguration) {
  auto path = install_mcp_to_claude();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, installed().string());
  EXPECT_EQ(read_file(installed()), read_file(bundle_copy()));
  EXPECT_EQ(testing::mode_of(installed()), 0755u);
  EXPECT_EQ(mtime_of(installed()).tv_sec, 1'700'000'000);
  EXPECT_EQ(read_file(claude_json()), "{\n  \"mcpServers\": {\n" + entry("    ") + "\n  }\n}");
  EXPECT_TRUE(check_claude_settings());
  EXPECT_EQ(check_mcp_status(), (McpStatus{true, installed().string(), true}));
}

TEST_F(McpInstaller, TheInstalledCopyAnswersInitializeFromAnyFolder) {
  ASSERT_TRUE(install_mcp_to_claude());
  // The server serves the application's database; the application makes it.
  const auto made = testing::run_command({std::string(TESSARY_BINARY_DIR) + "/tessary-test-init-db", home_.db_path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n";
  // With sh -c, the argument after the script becomes $0, so the path reaches the shell without
  // needing to be quoted into the script. Since exec replaces the shell, the exit code checked
  // next is the server's own.
  const auto output = testing::run_command({"/bin/sh", "-c", "cd / && exec \"$0\"", installed().string()}, request);
  ASSERT_EQ(output.exit_code, 0) << output.err;
  // Only the first line is parsed as the reply. If the output has no newline, find gives npos and
  // substr takes all of it.
  const auto reply = nlohmann::json::parse(output.out.substr(0, output.out.find('\n')));
  EXPECT_EQ(reply["id"], 1);
  EXPECT_TRUE(reply["result"].contains("serverInfo")) << output.out;
}

// An existing file at the target is enough to skip the copy, whatever it holds; bringing an old
// one up to date is left to auto_sync_mcp_binary. The entry "Tessary" is replaced whole even
// though it was a string, and the members come out sorted, so "theme" moves behind "mcpServers".
TEST_F(McpInstaller, InstallingOverAnInstalledCopyCopiesNothingAndKeepsOtherMembers) {
  fs::create_directories(installed().parent_path());
  write_file(installed(), "older program");
  write_file(claude_json(), R"({"theme":"dark","mcpServers":{"other":{"command":"x"},"Tessary":"old"}})");

  ASSERT_TRUE(install_mcp_to_claude());
  EXPECT_EQ(read_file(installed()), "older program");
  EXPECT_EQ(read_file(claude_json()), "{\n  \"mcpServers\": {\n" + entry("    ") +
                                          ",\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n"
                                          "  \"theme\": \"dark\"\n}");
}

// The copy is made before the configuration is parsed, so a parse failure still leaves the program
// installed. Column 17 is the closing brace: the bracket before it is the 16th character, and a
// value or "]" had to follow.
TEST_F(McpInstaller, AnUnreadableConfigurationIsLeftAsItWasAndTheCopyStays) {
  write_file(claude_json(), "{\"mcpServers\": [}");
  auto path = install_mcp_to_claude();
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error(), ::testing::StartsWith("parse error at line 1, column 17"));
  EXPECT_EQ(read_file(claude_json()), "{\"mcpServers\": [}");
  EXPECT_TRUE(fs::exists(installed()));
  EXPECT_FALSE(check_claude_settings());
}

// With neither a bundle copy nor an installed one, installing fails, but the manual-setup text is
// still produced and falls back to the path where the program would be installed.
TEST_F(McpInstaller, WithoutAnyProgramInstallNamesTheBuildCommand) {
  fs::remove(bundle_copy());
  auto path = install_mcp_to_claude();
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error(), ::testing::StartsWith("tessary-mcp binary not found. Build it with "));
  EXPECT_EQ(check_mcp_status(), (McpStatus{false, std::nullopt, false}));
  EXPECT_EQ(*get_mcp_config_json(), "{\n  \"mcpServers\": {\n" + entry("    ") + "\n  }\n}");
}

TEST_F(McpInstaller, UninstallRemovesOnlyTheEntryAndTwiceIsFine) {
  ASSERT_TRUE(install_mcp_to_claude());
  // Adds a second server through the same editor and options as the installer, so that the removal
  // has a neighbour to spare. Its value is a bare number, which shows that entries of other
  // servers need not be objects to survive.
  ASSERT_TRUE(edit_claude_config(
      claude_json(),
      [](nlohmann::json& document) -> Status { document["mcpServers"]["other"] = 1; return {}; },
      claude_json_options()));
  ASSERT_TRUE(uninstall_mcp_from_claude());
  ASSERT_TRUE(uninstall_mcp_from_claude());
  EXPECT_EQ(read_file(claude_json()), "{\n  \"mcpServers\": {\n    \"other\": 1\n  }\n}");
  // Uninstalling takes away the registration only; the program file stays, and a later install
  // would find it and copy nothing.
  EXPECT_TRUE(fs::exists(installed()));
}

// An empty home shows that removing an entry from an absent configuration succeeds without writing
// a new file or creating a folder.
TEST_F(McpInstaller, UninstallWithoutAConfigurationCreatesNothing) {
  ASSERT_TRUE(uninstall_mcp_from_claude());
  EXPECT_TRUE(fs::is_empty(home()));
}

// One folder's contents and the expected choice: files are created by name, development says
// whether a development build may be used, and found is the chosen file name, or nullopt for none.
struct BundleCase {
  std::string name;
  std::vector<std::string> files;
  bool development;
  std::optional<std::string> found;
};

class BundledProgramLookup : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundledProgramLookup, FindsTheProgramOrADevelopmentBuild) {
  const fs::path folder = testing::make_temp_dir("bundle");
  for (const auto& file : GetParam().files) write_file(folder / file, "x");
  const auto found = find_bundled_mcp_binary(folder, GetParam().development);
  // Only the file name is compared, because the temporary folder's path differs between runs.
  EXPECT_EQ(found ? std::optional(found->filename().string()) : std::nullopt, GetParam().found);
  fs::remove_all(folder);
}

// The plain name wins when both are present. A name with the platform suffix counts only with
// development set, and the .dwarf file is refused although it begins the same way. The case names
// become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Folders, BundledProgramLookup,
    ::testing::Values(
        BundleCase{"Bundled", {"tessary", "tessary-mcp", "tessary-mcp-x86_64-unknown-linux-gnu"}, true, "tessary-mcp"},
        BundleCase{"DevelopmentBuild", {"tessary", "tessary-mcp-x86_64-unknown-linux-gnu"}, true,
                   "tessary-mcp-x86_64-unknown-linux-gnu"},
        BundleCase{"DevelopmentBuildInARelease", {"tessary-mcp-x86_64-unknown-linux-gnu"}, false, std::nullopt},
        BundleCase{"DebugInfoOnly", {"tessary-mcp-x86_64-unknown-linux-gnu.dwarf"}, true, std::nullopt},
        BundleCase{"Nothing", {"tessary"}, true, std::nullopt}),
    [](const auto& test_case) { return test_case.param.name; });

// Nothing is installed here, so the text names the bundle copy, where the test without any program
// gets the installed path.
TEST_F(McpInstaller, ConfigJsonNamesTheProgramFound) {
  EXPECT_EQ(*get_mcp_config_json(), "{\n  \"mcpServers\": {\n    \"Tessary\": {\n      \"args\": [],\n"
                                    "      \"command\": \"" +
                                        bundle_copy().string() + "\",\n      \"type\": \"stdio\"\n    }\n  }\n}");
}

TEST_F(McpInstaller, OpeningAGuideFileCreatesItsSkeletonAndHandsItToTheOpener) {
  const fs::path record = home_.root() / "opened";
  // Stands in for the desktop's opener, because the test's own folder comes first on the PATH. It
  // appends each argument on a line of its own, so the record shows both which files were opened
  // and in what order.
  add_program("xdg-open", "printf '%s\\n' \"$@\" >> '" + record.string() + "'");

  // The opener may still be running when the command returns, so this polls for the full text for
  // about five seconds (250 waits of 20 ms). The final check then reports what was really
  // recorded.
  const auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 250 && read_file(record) != text; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(record), text);
  };
  ASSERT_TRUE(open_mcp_config_file("~/.cursor/mcp.json"));
  // Waiting for the first opener before starting the second keeps the two lines of the record in a
  // known order.
  wait_for((home() / ".cursor" / "mcp.json").string() + "\n");
  write_file(home() / ".copilot" / "mcp-config.json", "{\"mine\": true}");
  ASSERT_TRUE(open_mcp_config_file("~/.copilot/mcp-config.json"));

  EXPECT_EQ(read_file(home() / ".cursor" / "mcp.json"), "{\n  \"mcpServers\": {}\n}");
  // A file that already exists is opened as it is; the skeleton is written only where there was
  // none.
  EXPECT_EQ(read_file(home() / ".copilot" / "mcp-config.json"), "{\"mine\": true}");
  const std::string expected =
      (home() / ".cursor" / "mcp.json").string() + "\n" + (home() / ".copilot" / "mcp-config.json").string() + "\n";
  wait_for(expected);
}

TEST_F(McpInstaller, OnlyTheGuidesFilesAreOpened) {
  // The third path starts inside a folder that holds a permitted file and then climbs out, so
  // comparing only the beginning of a path would let it through.
  for (const std::string path : {"~/.ssh/config", "/etc/passwd", "~/.cursor/../.bashrc", ".vscode/mcp.json", ""}) {
    const Status opened = open_mcp_config_file(path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error(), "Unknown MCP configuration file: " + path);
  }
  // The refusal comes before any folder or skeleton is made.
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(McpInstaller, RoutedCommandsAnswerTheirRecords) {
  app::Runtime runtime;
  app::Router router(runtime);
  bind_mcp_commands(router);
  auto status = router.call("check_mcp_status");
  ASSERT_TRUE(status) << status.error();
  // The reply uses camelCase names, and the path is the bundle copy's because nothing has been
  // installed in this home.
  EXPECT_EQ(app::reply_to_text(*status),
            R"({"binaryExists":true,"binaryPath":")" + bundle_copy().string() + R"(","installedInClaude":false})");
  // The argument must be called configPath, and the command's own error text reaches the caller
  // unchanged.
  auto opened = router.call("open_mcp_config_file", {{"configPath", "~/x"}});
  EXPECT_EQ(opened.error(), "Unknown MCP configuration file: ~/x");
}

// The state before start-up and the outcome: registered writes an entry naming the target into
// ~/.claude.json, and replaced says whether the target must end up as the bundle's program.
struct SyncCase {
  std::string name;
  bool registered;
  std::optional<std::time_t> installed_mtime;  // nullopt: no installed copy
  bool replaced;
};

// Adds the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base beside the fixture's. The plain fixture is used so that the test can write
// a small bundle file of its own.
class StartupSync : public testing::IntegrationTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(StartupSync, RefreshesAnOlderCopyOnlyForAUserWhoInstalled) {
  const SyncCase& c = GetParam();
  const fs::path bundle = app_folder_ / "tessary-mcp";
  const fs::path target = home() / ".local" / "bin" / "tessary-mcp";
  write_file(bundle, "new program");
  set_mtime(bundle, 1'700'000'000);
  if (c.installed_mtime) {
    write_file(target, "old program");
    set_mtime(target, *c.installed_mtime);
  }
  if (c.registered) {
    write_file(claude_json(), R"({"mcpServers":{"Tessary":{"command":")" + target.string() + R"("}}})");
  }

  auto_sync_mcp_binary();

  if (c.replaced) {
    EXPECT_EQ(read_file(target), "new program");
    // The refreshed copy takes over the bundle's time, so the next start sees equal times and has
    // nothing to do, as in the SameTime case.
    EXPECT_EQ(mtime_of(target).tv_sec, 1'700'000'000);
    EXPECT_EQ(testing::mode_of(target), 0755u);
  } else if (c.installed_mtime) {
    EXPECT_EQ(read_file(target), "old program");
  } else {
    EXPECT_FALSE(fs::exists(target));
  }
}

// Either a registration or an existing copy marks a user who installed: OlderCopy is refreshed
// without an entry, and RegisteredButDeleted is restored without a file. With neither, nothing is
// created. Only a strictly older copy is replaced, so equal or newer ones stay.
INSTANTIATE_TEST_SUITE_P(Times, StartupSync,
                         ::testing::Values(SyncCase{"SameTime", true, 1'700'000'000, false},
                                           SyncCase{"OlderCopy", false, 1'600'000'000, true},
                                           SyncCase{"NewerCopy", true, 1'800'000'000, false},
                                           SyncCase{"RegisteredButDeleted", true, std::nullopt, true},
                                           SyncCase{"NeverInstalled", false, std::nullopt, false}),
                         [](const auto& test_case) { return test_case.param.name; });

class McpInstallerLinkedConfiguration : public McpInstaller,
                                        public ::testing::WithParamInterface<testing::ConfigLinkCase> {};

// A ~/.claude.json that is a link keeps being one: its target gets the new text, or nothing changes.
TEST_P(McpInstallerLinkedConfiguration, WritesTheTargetAndKeepsTheLink) {
  testing::LinkedConfig linked(claude_json(), home_.root() / "dotfiles", GetParam().kind, R"({"numStartups":3})");
  auto answer = install_mcp_to_claude();
  if (!linked.writable()) {
    ASSERT_FALSE(answer);
    const std::string error = GetParam().kind == testing::ConfigLink::to_missing_file
                                  ? "~/.claude.json is a link to a file that cannot be reached (No such file or "
                                    "directory): nothing was changed"
                                  : "Failed to write " + linked.target().string() + ", the target of ~/.claude.json: " +
                                        (::geteuid() == 0 ? "Operation not permitted" : "Permission denied") +
                                        ": nothing was changed";
    EXPECT_EQ(answer.error(), error);
    // The installed program is not taken out of the snapshot here, as it is after a success, so a
    // copy left in the folders the snapshot covers would fail the comparison too.
    EXPECT_EQ(linked.snapshot(), linked.before());
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  auto expected = linked.before();
  // Expectations start from the state before and change two entries only: the target gets the
  // merged text, and the backup, whose path comes from the link and not from its target, gets the
  // old text unformatted. Everything else, the link included, must be as it was.
  expected[linked.target().string()] = "416 {\n  \"mcpServers\": {\n" + entry("    ") + "\n  },\n  \"numStartups\": 3\n}";
  expected[claude_config_backup_path(claude_json()).string()] = "416 {\"numStartups\":3}";
  auto after = linked.snapshot();
  // The program copy is a wanted result of installing but no part of the configuration being
  // compared.
  after.erase(installed().string());
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Links, McpInstallerLinkedConfiguration, ::testing::ValuesIn(testing::kConfigLinkCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessary::commands
