// Permission checks and the settings openers: the checks answer granted here, the openers start
// the desktop's settings program from PATH at the right pane.
#include "commands/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "x_session.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// Points PATH at a folder of stand-in programs for one test.
class PathOverride {
 public:
  // The folder replaces PATH instead of being put in front of it, so a settings program installed
  // on the machine cannot be found. Only what a test adds to the folder counts.
  PathOverride() : dir_(testing::make_temp_dir("tessary-settings-path")) {
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~PathOverride() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A program `name` that writes its arguments to `name`.args in the folder.
  void add_recording_program(const std::string& name) {
    const auto path = dir_ / name;
    // The script writes to a .tmp file and then renames it, so recorded() cannot see a file whose
    // arguments are still being written. mv needs its full path because PATH holds nothing but
    // this folder.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << (dir_ / (name + ".args")).string()
                        << ".tmp' && /bin/mv '" << (dir_ / (name + ".args")).string() << ".tmp' '"
                        << (dir_ / (name + ".args")).string() << "'\n";
    // A file written through ofstream has no execute bit, and without one the program could not be
    // started.
    fs::permissions(path, fs::perms::owner_all);
  }
  // The text keeps the newline that echo adds, so callers compare against the arguments plus "\n".
  // A missing file gives an empty string.
  std::string recorded_arguments(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".args"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool recorded(const std::string& name) const { return fs::exists(dir_ / (name + ".args")); }

 private:
  fs::path dir_;
  std::string old_path_;
};

struct OpenerCase {
  const char* name;
  Status (*open)();
  std::string gnome_arguments;
};

class SettingsOpenerTest : public ::testing::TestWithParam<OpenerCase> {};

// Both programs are present, so this also pins the order of preference. The opener does not report
// when the program has run, hence the polling before the arguments are read.
TEST_P(SettingsOpenerTest, StartsTheSettingsProgramAtThePane) {
  PathOverride path;
  path.add_recording_program("gnome-control-center");
  path.add_recording_program("systemsettings");
  ASSERT_EQ(GetParam().open(), Status{});
  ASSERT_TRUE(testing::wait_until([&] { return path.recorded("gnome-control-center"); },
                                  std::chrono::seconds(5)));
  EXPECT_EQ(path.recorded_arguments("gnome-control-center"), GetParam().gnome_arguments + "\n");
  EXPECT_FALSE(path.recorded("systemsettings"));
}

// With only the last candidate in PATH, the opener has to get past the two missing ones.
TEST_P(SettingsOpenerTest, FallsBackToAnotherDesktopsProgram) {
  PathOverride path;
  path.add_recording_program("xfce4-settings-manager");
  ASSERT_EQ(GetParam().open(), Status{});
  EXPECT_TRUE(testing::wait_until([&] { return path.recorded("xfce4-settings-manager"); },
                                  std::chrono::seconds(5)));
}

// The folder stays empty, so every lookup fails and the error must name all three candidates.
TEST_P(SettingsOpenerTest, AnswersAnErrorWhenNoSettingsProgramExists) {
  PathOverride path;
  const auto answer = GetParam().open();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Failed to open settings: no settings program was found (looked for "
            "gnome-control-center, systemsettings and xfce4-settings-manager)");
}

// Each test above runs once per case, and the lambda makes the case name the suffix of the test
// name, as in ".../Accessibility".
INSTANTIATE_TEST_SUITE_P(
    Panes, SettingsOpenerTest,
    ::testing::Values(
        OpenerCase{"Accessibility", commands::open_accessibility_settings, "universal-access"},
        OpenerCase{"FullDiskAccess", commands::open_full_disk_access_settings, "privacy"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(PermissionChecks, AnswerGrantedAndLogTheDiagnosticBlock) {
  // The capture has to exist before the check runs, or its lines would be missed.
  testing::LogCapture log;
  EXPECT_TRUE(commands::test_accessibility_permission());
  EXPECT_TRUE(log.contains("=== Accessibility Permission Check ==="));
  EXPECT_TRUE(log.contains("Process ID: " + std::to_string(getpid())));
  EXPECT_TRUE(log.contains("Executable path: \"" + fs::read_symlink("/proc/self/exe").string() + "\""));
  EXPECT_TRUE(log.contains("=== End Permission Check ==="));
  EXPECT_TRUE(commands::request_accessibility_permission());
  EXPECT_TRUE(commands::test_full_disk_access());
}

}  // namespace
}  // namespace tessary
