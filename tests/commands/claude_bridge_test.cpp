// The status-line bridge with real /bin/bash: install, the script run by a stand-in Claude Code
// with a status document on its standard input, the user's previous command run as their own,
// repeated installs, uninstall, and the settings files and status folders that are refused.
#include "commands/claude_bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/claude_config_editor.hpp"
#include "commands/claude_status_folder.hpp"
#include "support/config_links.hpp"
#include "support/files.hpp"
#include "support/run_command.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Carries no newline at its end. The tests expect a stored snapshot to be this text plus "\n", so
// the newline is part of what the script adds or passes on.
constexpr const char* kStatus = R"({"model":{"display_name":"Opus"},"context_window":{"used_percentage":12}})";

// Gives each test a temporary home with an empty ~/.claude and points XDG_RUNTIME_DIR into the
// same temporary tree, so settings, script and status folder all lie below home_. The path helpers
// spell out the file names by hand, which makes a renamed file in the bridge fail here.
class ClaudeBridge : public ::testing::Test {
 protected:
  // Install refuses to work without ~/.claude, so the folder has to exist first;
  // NoClaudeFolderIsAnError removes it again.
  void SetUp() override { fs::create_directories(claude_); }

  fs::path settings() const { return claude_ / "settings.json"; }
  fs::path script() const { return claude_ / "tessary-status-bridge.sh"; }
  fs::path saved() const { return claude_ / ".tessary-original-statusline"; }
  fs::path folder() const { return home_.root() / "tessary-claude-status"; }

  // Runs the installed script the way Claude Code does, from a parent process of its own; the
  // script's output and the parent's pid.
  std::pair<std::string, std::string> run_from_parent() {
    auto run = testing::run_command({"/bin/bash", "-c", "\"$1\"; echo \"parent=$$\"", "stand-in", script().string()},
                                    kStatus);
    // This is the exit code of the echo, not of the script, so a user command that ends with false
    // does not fail here.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Searches from the end, so the same text in the script's own output is not taken for the
    // marker. Without a marker the pid comes back empty.
    auto at = run.out.rfind("parent=");
    if (at == std::string::npos) return {run.out, ""};
    // 7 is the length of "parent=". For "42\nparent=123\n" the marker is at 3, the pid text starts
    // at 10, and the result is {"42\n", "123"}.
    std::string pid = run.out.substr(at + 7);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return {run.out.substr(0, at), pid};
  }

  // Compared as text, so the order of the two keys counts as well as their values.
  std::string status_text() { return check_claude_bridge_status().dump(); }

  // Must stay the first member: runtime_ and claude_ are initialised from it in declaration order,
  // and it is destroyed after both.
  testing::TempHome home_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", home_.root().c_str()};
  fs::path claude_ = home_.home() / ".claude";
};

TEST_F(ClaudeBridge, InstallWithoutAPreviousCommandSavesSnapshotsAndUninstallRemovesEverything) {
  auto installed = install_claude_bridge();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, script().string());
  // Pins the exact layout: keys sorted, two spaces of indent and no newline at the end.
  EXPECT_EQ(read_file(settings()), "{\n  \"statusLine\": {\n    \"command\": \"" + script().string() +
                                       "\",\n    \"type\": \"command\"\n  }\n}");
  // The saved file is written even when there was no earlier command; being empty is what stands
  // for "none", and the status then reports null.
  EXPECT_EQ(read_file(saved()), "");
  EXPECT_EQ(read_file(script()), bridge_script_text(folder(), saved(), false));
  // The line above takes its expected text from the bridge's own function, so a fixed ending is
  // checked here independently of it.
  EXPECT_TRUE(read_file(script()).ends_with("fi\n\n\n"));
  struct stat info {};
  ASSERT_EQ(::stat(script().c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. The
  // script must be executable, while the folder below is open to its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(status_text(), R"({"installed":true,"originalCommand":null})");

  auto [output, parent] = run_from_parent();
  EXPECT_EQ(output, "");
  // An empty pid would turn the name below into ".json" and hide the real cause of the failure.
  ASSERT_FALSE(parent.empty());
  EXPECT_EQ(read_file(folder() / (parent + ".json")), std::string(kStatus) + "\n");
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_EQ(entry.path().filename(), parent + ".json") << "no temporary file is left";
  }

  ASSERT_TRUE(uninstall_claude_bridge());
  // Uninstall takes out the statusLine member but keeps the file, so settings that install created
  // end as an empty object.
  EXPECT_EQ(read_file(settings()), "{}");
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(fs::exists(claude_));
  EXPECT_EQ(status_text(), R"({"installed":false,"originalCommand":null})");
}

// Takes three commands through install, a second install, a run and an uninstall. They need a real
// shell to work: the tilde and an argument, nested quotes with a command substitution, and
// arithmetic followed by a failing command.
TEST_F(ClaudeBridge, ThePreviousCommandRunsAsTheUsersOwn) {
  write_file(home_.home() / "bin/status", "#!/bin/bash\nprintf 'status %s:' \"$1\"\ncat\n");
  fs::permissions(home_.home() / "bin/status", fs::perms::owner_all);
  struct Case { std::string command; std::string output; };
  for (const Case& c : {
           // The first part comes from the program's $1 and the rest from its cat, which shows
           // that the status document reaches the user's command on standard input. In the next
           // case $(cat) strips the final newline, so the expected text has none.
           Case{"~/bin/status --compact", std::string("status --compact:") + kStatus + "\n"},
           Case{R"x(printf '%s|%s' "it's" "$(cat)")x", std::string("it's|") + kStatus},
           Case{"echo $((6 * 7)); false", "42\n"},
       }) {
    // Every round starts from fresh settings. The theme member must survive, while statusLine is
    // replaced as a whole: padding is absent from the installed text and also from what uninstall
    // puts back.
    write_file(settings(), nlohmann::json{{"theme", "dark"},
                                          {"statusLine", {{"type", "command"}, {"command", c.command}, {"padding", 0}}}}
                               .dump());
    ASSERT_TRUE(install_claude_bridge()) << c.command;
    // By now the settings name the bridge script itself. Saving that as the previous command would
    // lose the user's own and make the script call itself.
    ASSERT_TRUE(install_claude_bridge()) << "a repeated install keeps the first saved command";
    EXPECT_EQ(read_file(saved()), c.command);
    EXPECT_EQ(read_file(script()), bridge_script_text(folder(), saved(), true));
    EXPECT_EQ(read_file(settings()), "{\n  \"statusLine\": {\n    \"command\": \"" + script().string() +
                                         "\",\n    \"type\": \"command\"\n  },\n  \"theme\": \"dark\"\n}");
    // ordered_json keeps its members as a sequence, so this comparison also checks their order.
    EXPECT_EQ(check_claude_bridge_status(), (nlohmann::ordered_json{{"installed", true}, {"originalCommand", c.command}}));

    auto [output, parent] = run_from_parent();
    EXPECT_EQ(output, c.output) << c.command;
    EXPECT_EQ(read_file(folder() / (parent + ".json")), std::string(kStatus) + "\n") << c.command;

    ASSERT_TRUE(uninstall_claude_bridge());
    // Parsed before comparing, so only the content counts here and not the layout.
    EXPECT_EQ(nlohmann::json::parse(read_file(settings())),
              (nlohmann::json{{"theme", "dark"}, {"statusLine", {{"command", c.command}, {"type", "command"}}}}));
    EXPECT_EQ(status_text(), R"({"installed":false,"originalCommand":null})") << "the script is gone";
  }
  EXPECT_TRUE(fs::exists(settings().string() + ".tessary-backup"));
}

TEST_F(ClaudeBridge, SettingsThatAreNotAnObjectStopEverythingBeforeAWrite) {
  // A saved command from earlier makes a premature write visible: an install that saved before it
  // had parsed the settings would overwrite this text.
  write_file(saved(), "earlier-command --flag");
  struct Case { const char* text; const char* error_start; };
  // Only the start of the message is compared, because the rest of a parse error carries the
  // details of the particular fault.
  for (const Case& c : {Case{"[1, 2]", "Claude settings is not a JSON object"},
                        Case{"{\"statusLine\": ", "Failed to parse Claude settings: "}}) {
    write_file(settings(), c.text);
    auto installed = install_claude_bridge();
    ASSERT_FALSE(installed) << c.text;
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
    auto removed = uninstall_claude_bridge();
    ASSERT_FALSE(removed) << c.text;
    EXPECT_TRUE(removed.error().starts_with(c.error_start)) << removed.error();
    EXPECT_EQ(read_file(settings()), c.text);
    EXPECT_EQ(read_file(saved()), "earlier-command --flag");
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(status_text(), R"({"installed":false,"originalCommand":null})");
  }
}

TEST_F(ClaudeBridge, StatusReportsTheCommandInPlace) {
  write_file(settings(), R"({"statusLine":{"command":"other-tool --line","type":"command"}})");
  EXPECT_EQ(status_text(), R"({"installed":false,"originalCommand":null})") << "no script";
  // The content does not matter here. With a script present but another command in the settings,
  // the bridge counts as not installed and the command in place is reported.
  write_file(script(), "#!/bin/bash\n");
  EXPECT_EQ(status_text(), R"({"installed":false,"originalCommand":"other-tool --line"})");
  ASSERT_TRUE(install_claude_bridge());
  // The settings still name the script at this point, so the answer below shows that the entry
  // alone does not count as installed.
  fs::remove(script());
  EXPECT_EQ(status_text(), R"({"installed":false,"originalCommand":null})") << "script deleted by hand";
}

TEST_F(ClaudeBridge, NoClaudeFolderIsAnError) {
  fs::remove_all(claude_);
  auto installed = install_claude_bridge();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "~/.claude directory does not exist. Is Claude Code installed?");
  EXPECT_FALSE(fs::exists(claude_));
}

TEST_F(ClaudeBridge, ALinkedOrForeignStatusFolderIsRefused) {
  const fs::path elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, folder());
  auto installed = install_claude_bridge();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to create status folder: " + folder().string() + " is a symbolic link");
  // The folder is refused before settings or script are written, so a failed install leaves no
  // half-made bridge.
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_FALSE(fs::exists(script()));
  // Removes the link itself; the folder it points to stays.
  fs::remove(folder());

  // The script refuses a link put there after the install, and still runs the user's command.
  write_file(settings(), R"({"statusLine":{"command":"echo own","type":"command"}})");
  ASSERT_TRUE(install_claude_bridge());
  // Swaps the folder for a link behind the installed script's back, so the check has to happen on
  // each run and not only at install.
  fs::remove_all(folder());
  fs::create_directory_symlink(elsewhere, folder());
  auto [output, parent] = run_from_parent();
  EXPECT_EQ(output, "own\n");
  // Still empty, so the script wrote no snapshot through the link, though the user's command ran.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ASSERT_TRUE(uninstall_claude_bridge());
  EXPECT_TRUE(fs::exists(elsewhere)) << "uninstall removes only a folder of its own";
  fs::remove(folder());

  // The checks above have already run at this point; without root the test is reported as skipped,
  // but a failure among them still counts.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directories(folder());
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  installed = install_claude_bridge();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to create status folder: " + folder().string() + " belongs to another user");
}

class ClaudeBridgeLinkedSettings : public ClaudeBridge,
                                   public ::testing::WithParamInterface<testing::ConfigLinkCase> {};

// A settings.json that is a link keeps being one: its target gets the new text, or nothing changes.
TEST_P(ClaudeBridgeLinkedSettings, WritesTheTargetAndKeepsTheLink) {
  // Puts a link of the tested kind where settings.json belongs, with the real text below dotfiles.
  testing::LinkedConfig linked(settings(), home_.root() / "dotfiles", GetParam().kind, R"({"theme":"dark"})");
  auto installed = install_claude_bridge();
  if (!linked.writable()) {
    ASSERT_FALSE(installed);
    // The expected text depends on the kind of link and on the user: root is not held back by
    // permission bits, so its refused write gives "Operation not permitted" where others get
    // "Permission denied".
    const std::string error = GetParam().kind == testing::ConfigLink::to_missing_file
                                  ? "~/.claude/settings.json is a link to a file that cannot be reached (No such "
                                    "file or directory): nothing was changed"
                                  : "Failed to write " + linked.target().string() +
                                        ", the target of ~/.claude/settings.json: " +
                                        (::geteuid() == 0 ? "Operation not permitted" : "Permission denied") +
                                        ": nothing was changed";
    EXPECT_EQ(installed.error(), error);
    EXPECT_EQ(linked.snapshot(), linked.before());
    EXPECT_FALSE(fs::exists(folder()));
    return;
  }
  ASSERT_TRUE(installed) << installed.error();
  // Starts from the recorded state and replaces the entry of the target alone, so a link turned
  // into a plain file or a change to another file breaks the comparison.
  auto expected = linked.before();
  expected[linked.target().string()] = "416 {\n  \"statusLine\": {\n    \"command\": \"" + script().string() +
                                       "\",\n    \"type\": \"command\"\n  },\n  \"theme\": \"dark\"\n}";
  auto after = linked.snapshot();
  // The installer's own files beside the settings; the links and nothing else changed.
  for (const auto& own : {script(), saved(), claude_config_backup_path(settings())}) after.erase(own.string());
  EXPECT_EQ(after, expected);
  // The backup lies beside the link but holds the text the target had before the edit.
  EXPECT_EQ(read_file(claude_config_backup_path(settings())), R"({"theme":"dark"})");
}

INSTANTIATE_TEST_SUITE_P(Links, ClaudeBridgeLinkedSettings, ::testing::ValuesIn(testing::kConfigLinkCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessary::commands
