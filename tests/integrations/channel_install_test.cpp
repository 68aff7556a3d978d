// The agent channel's installation on a temporary home: version and path rules, the scripts'
// folder, the status probes (real bun and claude from the test peers, small stand-ins for the
// cases they cannot show), the plug-in list, the start-up refresh and the Telegram plug-in patch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <thread>

#include "commands/channel.hpp"
#include "commands/claude_config_editor.hpp"
#include "integration_fixture.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

struct VersionCase {
  std::string a;
  std::string b;
  bool at_least;
};

class VersionCompare : public ::testing::TestWithParam<VersionCase> {};

// The row's text is streamed because the failing values alone would only be true and false.
TEST_P(VersionCompare, ComparesNumberByNumber) {
  EXPECT_EQ(version_gte(GetParam().a, GetParam().b), GetParam().at_least) << GetParam().a << " >= " << GetParam().b;
}

// Parts compare as numbers: 100 is above 80, though as text it would sort first. Missing parts
// count as zero, so "2.1" reaches "2.1.0". A suffix such as "-beta" is ignored. A part that is no
// number is dropped, not read as zero: "2.x.90" becomes 2, 90 and wins with 90 against 1. The
// number too large for 32 bits does not win either, so an absurd version is not taken for a new
// one.
INSTANTIATE_TEST_SUITE_P(Versions, VersionCompare,
                         ::testing::Values(VersionCase{"2.1.80", "2.1.80", true}, VersionCase{"2.1.100", "2.1.80", true},
                                           VersionCase{"2.1.80-beta", "2.1.80", true},
                                           VersionCase{"2.1.79", "2.1.80", false}, VersionCase{"", "2.1.80", false},
                                           VersionCase{"3", "2.1.80", true}, VersionCase{"2.1", "2.1.0", true},
                                           VersionCase{"+2.1.80", "2.1.80", true},
                                           VersionCase{"2.x.90", "2.1.80", true},
                                           VersionCase{"99999999999.0", "2.1.80", false}));

TEST(ExtendedPath, PutsTheUsersToolFoldersFirstAndDropsRelativeElements) {
  // The input holds two empty elements and the relative "bin". An empty element in a search path
  // means the current folder, so keeping one would let programs be picked up from wherever the
  // application runs. Only /usr/bin and /bin survive, after the fixed folders.
  EXPECT_EQ(extended_path("/home/u", "/usr/bin::bin:/bin:"),
            "/home/u/.bun/bin:/home/u/.local/bin:/home/u/.npm-global/bin:/home/u/.nvm/current/bin:"
            "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/usr/bin:/bin");
  // With no path at all the result must end without a colon, which would again be an empty
  // element.
  EXPECT_THAT(extended_path("/home/u", ""), ::testing::EndsWith(":/usr/local/bin"));
}

class ChannelInstall : public testing::IntegrationTest {
 protected:
  // A scripts' folder at one of the places beside the application.
  fs::path make_scripts(const fs::path& folder, const std::string& package_json = R"({"name":"x"})") {
    // Writes the three files an installation needs. Tests spoil one of them, or pass their own
    // package_json, to reach the failures.
    write_file(folder / "index.ts", "// server\n");
    write_file(folder / "package.json", package_json);
    // The lock file lists no packages, so an installation from it has nothing to download.
    write_file(folder / "bun.lock", "{\n  \"lockfileVersion\": 1,\n  \"workspaces\": {\n    \"\": {\n"
                                    "      \"name\": \"x\",\n    },\n  },\n  \"packages\": {},\n}\n");
    return folder;
  }
  fs::path install_dir() const { return channel_install_dir(home()); }
};

TEST_F(ChannelInstall, TheDevelopmentLayoutIsPreferredInDebugBuildsOnly) {
  // The application's folder is one level below app_folder_, so app_folder_/resources is the
  // development layout and app/resources the bundled one.
  const fs::path app = app_folder_ / "bin";
  // Places are added from the least preferred to the most preferred, and each new one must win
  // over those already there.
  make_scripts(app / "resources" / "tessary-channel");
  EXPECT_EQ(find_bundled_channel_dir(app, true), fs::canonical(app / "resources" / "tessary-channel"));
  make_scripts(app / "resources" / "tessary-channel-bundle" / "tessary-channel");
  EXPECT_EQ(find_bundled_channel_dir(app, true),
            fs::canonical(app / "resources" / "tessary-channel-bundle" / "tessary-channel"));
  make_scripts(app_folder_ / "resources" / "tessary-channel");
  EXPECT_EQ(find_bundled_channel_dir(app, true), fs::canonical(app_folder_ / "resources" / "tessary-channel"));
  // All three places exist now. With the flag off the development folder is passed over and the
  // bundle folder wins again.
  EXPECT_EQ(find_bundled_channel_dir(app, false),
            fs::canonical(app / "resources" / "tessary-channel-bundle" / "tessary-channel"));
  EXPECT_EQ(find_bundled_channel_dir(home(), true), std::nullopt);
}

TEST_F(ChannelInstall, StatusWithoutBunAndWithAnOldClaude) {
  // The output has the form of the real program's answer; only the number in front of the blank is
  // expected back.
  add_program("claude", "echo '2.1.79 (Claude Code)'");
  auto status = check_channel_status();
  ASSERT_TRUE(status) << status.error();
  // The old version is still reported, so it can be shown, while every flag but the one for
  // finding claude is false.
  EXPECT_EQ(*status, (ChannelStatus{false, std::nullopt, true, "2.1.79", false, false, std::nullopt, false}));
}

TEST_F(ChannelInstall, StatusOfAFailingOrHangingProbeIsNotInstalled) {
  // The printed version looks fine, but the exit code of 3 makes the probe count as failed.
  add_program("bun", "echo 1.4.5; exit 3");
  // exec turns the shell into the sleep itself, so no child is left behind when the probe is
  // stopped.
  add_program("claude", "exec sleep 30");
  auto status = check_channel_status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->bun_installed);
  EXPECT_FALSE(status->claude_installed);
  EXPECT_EQ(status->claude_version, std::nullopt);
}

TEST_F(ChannelInstall, StatusOfTheRealPeers) {
  ASSERT_TRUE(fs::exists(testing::peer_bin() / "claude")) << "run scripts/install-deps";
  // The system folders stay on the path behind the peers, for the tools that the programs
  // themselves start.
  set_path(testing::peer_bin().string() + ":/usr/bin:/bin");
  auto status = check_channel_status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->bun_installed);
  // value_or turns a missing version into an empty text, which fails the match without reading an
  // empty optional.
  EXPECT_THAT(status->bun_version.value_or(""), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_TRUE(status->claude_installed);
  EXPECT_TRUE(status->claude_version_ok) << status->claude_version.value_or("");
}

TEST_F(ChannelInstall, InstallWithoutScriptsOrWithAMissingFile) {
  // Nothing has been laid out yet, so the search for the scripts fails first.
  EXPECT_EQ(install_channel_to_claude().error(), "tessary-channel directory not found in app bundle");
  const fs::path scripts = make_scripts(app_folder_ / "resources" / "tessary-channel");
  fs::remove(scripts / "bun.lock");
  // The message names the resolved folder, hence the canonical form here.
  EXPECT_EQ(install_channel_to_claude().error(), "bun.lock not found in " + fs::canonical(scripts).string());
  // Neither failure may leave a trace in Claude's configuration.
  EXPECT_FALSE(fs::exists(claude_json()));
}

TEST_F(ChannelInstall, AFailingPackageInstallStopsBeforeTheRegistration) {
  make_scripts(app_folder_ / "resources" / "tessary-channel");
  add_program("bun", "echo \"error: lockfile had changes, but lockfile is frozen\" >&2; exit 1");
  EXPECT_EQ(install_channel_to_claude().error(), "bun install failed: error: lockfile had changes, but lockfile is frozen\n");
  // The scripts are copied before bun runs and the registration comes last. A failed run therefore
  // leaves the copies but no entry pointing to a server without its packages.
  EXPECT_TRUE(fs::exists(install_dir() / "index.ts"));
  EXPECT_FALSE(fs::exists(claude_json()));
  // A bun that cannot be started gives a different message from one that runs and fails.
  set_path("/nonexistent");
  EXPECT_EQ(install_channel_to_claude().error(), "Failed to run bun install: No such file or directory");
}

TEST_F(ChannelInstall, InstallRegistersTheServerKeepingEverythingElse) {
  make_scripts(app_folder_ / "resources" / "tessary-channel");
  const fs::path record = home_.root() / "bun-args";
  // The first redirection truncates and the second appends, so the record describes the latest run
  // only: its working folder, then its arguments.
  add_program("bun", "pwd > '" + record.string() + "'; echo \"$@\" >> '" + record.string() + "'");
  // Holds another server and an unrelated setting, both of which have to survive.
  write_file(claude_json(), R"({"mcpServers":{"Tessary":{"command":"t"}},"numStartups":4})");

  auto path = install_channel_to_claude();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, install_dir().string());
  EXPECT_EQ(read_file(record), install_dir().string() + "\ninstall --frozen-lockfile --ignore-scripts --no-summary\n");
  // The file is written with two blanks of indentation, sorted keys and no final newline. The sort
  // is by byte, so "Tessary" with its capital comes before "tessary-channel".
  const std::string expected = "{\n  \"mcpServers\": {\n    \"Tessary\": {\n      \"command\": \"t\"\n    },\n"
                               "    \"tessary-channel\": {\n      \"args\": [\n        \"run\",\n        \"" +
                               (install_dir() / "index.ts").string() +
                               "\"\n      ],\n      \"command\": \"bun\",\n      \"type\": \"stdio\"\n    }\n  },\n"
                               "  \"numStartups\": 4\n}";
  EXPECT_EQ(read_file(claude_json()), expected);
  // Installing again must give the same bytes: the entry is replaced, not added a second time.
  ASSERT_TRUE(install_channel_to_claude());
  EXPECT_EQ(read_file(claude_json()), expected);
  EXPECT_FALSE(fs::exists(home() / ".claude.json.lock"));

  // Removal takes out the one entry and leaves the copied scripts in place.
  ASSERT_TRUE(uninstall_channel_from_claude());
  EXPECT_EQ(read_file(claude_json()),
            "{\n  \"mcpServers\": {\n    \"Tessary\": {\n      \"command\": \"t\"\n    }\n  },\n  \"numStartups\": 4\n}");
  EXPECT_TRUE(fs::exists(install_dir() / "index.ts"));
}

TEST_F(ChannelInstall, UninstallWithoutAConfigurationMakesNoFile) {
  ASSERT_TRUE(uninstall_channel_from_claude());
  // An empty home shows that neither a configuration nor a lock file was created on the way.
  EXPECT_TRUE(fs::is_empty(home()));
}

// The shipped scripts, installed by the real bun from their frozen lock file.
TEST_F(ChannelInstall, TheShippedScriptsInstallFromTheirFrozenLock) {
  ASSERT_TRUE(fs::exists(testing::peer_bin() / "bun")) << "run scripts/install-deps";
  set_path(testing::peer_bin().string() + ":/usr/bin:/bin");
  // Makes the search for scripts start from the build folder, where the shipped ones lie, and not
  // from the fixture's folder.
  use_executable_directory_for_tests(fs::path(TESSARY_BINARY_DIR));
  auto path = install_channel_to_claude();
  ASSERT_TRUE(path) << path.error();
  // This file can only come from bun's own work, as the application copies just the scripts.
  EXPECT_TRUE(fs::exists(install_dir() / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json"));
  auto status = check_channel_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->channel_script_exists);
  EXPECT_TRUE(status->installed_in_claude);
}

TEST_F(ChannelInstall, TheRealBunRefusesABrokenPackageList) {
  ASSERT_TRUE(fs::exists(testing::peer_bin() / "bun")) << "run scripts/install-deps";
  set_path(testing::peer_bin().string() + ":/usr/bin:/bin");
  // The object is cut off after its first member, so bun itself has to reject it.
  make_scripts(app_folder_ / "resources" / "tessary-channel", "{\"name\": \"x\",");
  auto path = install_channel_to_claude();
  ASSERT_FALSE(path);
  // Only the prefix is compared; the rest is bun's own wording.
  EXPECT_THAT(path.error(), ::testing::StartsWith("bun install failed: "));
  EXPECT_FALSE(fs::exists(claude_json()));
}

// No list means the file is not written at all, unlike an empty or broken one. The expected pair
// is Discord first, then Telegram.
struct PluginCase {
  std::string name;
  std::optional<std::string> list;
  ChannelPluginStatus expected;
};

// Takes WithParamInterface and not TestWithParam, because IntegrationTest already brings the
// GoogleTest base class and a second one would be ambiguous.
class ChannelPlugins : public testing::IntegrationTest, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(ChannelPlugins, ReadsTheInstalledPluginList) {
  if (GetParam().list) write_file(home() / ".claude" / "plugins" / "installed_plugins.json", *GetParam().list);
  auto status = check_channel_plugins();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, GetParam().expected);
}

// A plug-in counts by the part of its key before "@", from whatever marketplace, and a key without
// "@" does not count. A broken or oddly shaped file reads as no plug-ins, not as an error. The
// names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Lists, ChannelPlugins,
    ::testing::Values(PluginCase{"None", std::nullopt, {false, false}},
                      PluginCase{"Telegram", R"({"plugins":{"telegram@claude-plugins-official":[]}})", {false, true}},
                      PluginCase{"Both", R"({"plugins":{"discord@m":[],"telegram@m":[],"x":1}})", {true, true}},
                      PluginCase{"NameWithoutMarketplace", R"({"plugins":{"discord":[]}})", {false, false}},
                      PluginCase{"Invalid", "{plugins", {false, false}},
                      PluginCase{"PluginsAList", R"({"plugins":["telegram@m"]})", {false, false}}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(ChannelInstall, StartUpRefreshCopiesOnlyChangedScriptsAndInstallsOnlyForNewPackages) {
  const fs::path scripts = make_scripts(app_folder_ / "resources" / "tessary-channel");
  const fs::path record = home_.root() / "bun-runs";
  add_program("bun", "echo \"$@\" >> '" + record.string() + "'");

  auto_update_channel_scripts();  // never installed: nothing happens
  EXPECT_FALSE(fs::exists(install_dir()));

  // The comma joins both calls into one statement, so the loop without braces runs both. Copying
  // by hand gives an installed state without running bun, which keeps the record absent.
  for (const char* name : {"index.ts", "package.json", "bun.lock"}) fs::create_directories(install_dir()),
      fs::copy_file(scripts / name, install_dir() / name);
  write_file(scripts / "index.ts", "// newer server\n");
  auto_update_channel_scripts();
  EXPECT_EQ(read_file(install_dir() / "index.ts"), "// newer server\n");
  // The refresh does not wait for bun, so an unwanted run would show up only after a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));

  write_file(scripts / "package.json", R"({"name":"y"})");
  auto_update_channel_scripts();
  EXPECT_EQ(read_file(install_dir() / "package.json"), R"({"name":"y"})");
  // The stand-in creates its record before it writes the line: wait for the whole line.
  for (int i = 0; i < 250 && read_file(record).find('\n') == std::string::npos; ++i) {
    // Gives up after 250 rounds of 20 ms, about 5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One line exactly: the changed package list caused one run, and the earlier change of index.ts
  // none.
  EXPECT_EQ(read_file(record), "install --frozen-lockfile --ignore-scripts --no-summary\n");
}

std::string sha256(const std::string& text) {
  // The length is passed along, so the digest covers the whole text. GLib returns an allocated
  // string, which is copied and then freed.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size()));
  std::string hex(digest);
  g_free(digest);
  return hex;
}

// cached is the plug-in's file before the patch and after is what it must hold afterwards; when
// the two are equal, the case expects no change.
struct TelegramCase {
  std::string name;
  bool channel_installed;
  std::string cached;
  std::string manifest;
  std::string after;
};

class TelegramPatch : public testing::IntegrationTest, public ::testing::WithParamInterface<TelegramCase> {};

const std::string kOriginal = "// plug-in server 0.0.4\n";
const std::string kReplacement = "// replacement server\n";

TEST_P(TelegramPatch, ReplacesOnlyAKnownFileWhileTheChannelIsInstalled) {
  const TelegramCase& c = GetParam();
  // The version is part of the cache path, so this is the file of one particular release.
  const fs::path cached = home() / ".claude/plugins/cache/claude-plugins-official/telegram/0.0.4/server.ts";
  const fs::path bundle = app_folder_ / "resources" / "tessary-channel-bundle" / "tessary-telegram";
  write_file(cached, c.cached);
  write_file(bundle / "server.ts", kReplacement);
  write_file(bundle / "manifest.sha256", c.manifest);
  // The patch looks for the channel's entry here; without it the plug-in is left alone.
  if (c.channel_installed) write_file(claude_json(), R"({"mcpServers":{"tessary-channel":{}}})");

  patch_telegram_plugin();
  EXPECT_EQ(read_file(cached), c.after);
  const fs::path backup = cached.string() + ".tessary-backup";
  // A backup must exist exactly when the file was changed.
  EXPECT_EQ(fs::exists(backup), c.after != c.cached);

  // The cached file is now the replacement. A second run that made its backup again would
  // overwrite the only copy of the original, which the next check would notice.
  patch_telegram_plugin();
  if (c.after != c.cached) {
    EXPECT_EQ(read_file(backup), c.cached);
    // Uninstalling puts the original back and removes the backup.
    ASSERT_TRUE(uninstall_channel_from_claude());
    EXPECT_EQ(read_file(cached), c.cached);
    EXPECT_FALSE(fs::exists(backup));
  }
}

// The manifest may hold a bare digest or a digest followed by a file name. A file whose digest is
// not listed stays untouched, so a user's edits survive. The last row lists the replacement's own
// digest, and still nothing is written, because the file already has the wanted content.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelegramPatch,
    ::testing::Values(TelegramCase{"Known", true, kOriginal, sha256(kOriginal) + "  server.ts\n", kReplacement},
                      TelegramCase{"ChannelNotInstalled", false, kOriginal, sha256(kOriginal) + "\n", kOriginal},
                      TelegramCase{"UnknownVersion", true, "// changed by the user\n", sha256(kOriginal) + "\n",
                                   "// changed by the user\n"},
                      TelegramCase{"AlreadyReplaced", true, kReplacement, sha256(kReplacement) + "\n", kReplacement}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(ChannelInstall, WithoutTheCachedPluginFileNothingIsWrittenUnderClaude) {
  write_file(claude_json(), R"({"mcpServers":{"tessary-channel":{}}})");
  write_file(app_folder_ / "resources" / "tessary-channel-bundle" / "tessary-telegram" / "server.ts", kReplacement);
  patch_telegram_plugin();
  // The patch must not create the folders of a plug-in the user does not have.
  EXPECT_FALSE(fs::exists(home() / ".claude"));
}

}  // namespace
}  // namespace tessary::commands
