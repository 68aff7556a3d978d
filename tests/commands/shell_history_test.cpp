// Suggestions from real history files: zsh extended lines, metafied bytes, bash, trivial commands.
#include "commands/shell_history.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

using testing::write_file;

// Writes history files into a temporary home and compares the suggestions analyze_shell_history
// makes from them. Commands are repeated a chosen number of times to land on either side of the
// frequency floor: four uses are dropped and five are kept. Which file is read depends on HISTFILE
// and on the home, so the fixture clears that variable around each test, and a test that needs it
// sets it afterwards. The rule for trivial commands is checked directly through is_trivial.
std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line + "\n";
  return out;
}

class ShellHistory : public ::testing::Test {
 protected:
  // The environment belongs to the whole process; a value inherited from the developer's shell
  // would lead the test to a real history file.
  void SetUp() override { ::unsetenv("HISTFILE"); }
  void TearDown() override { ::unsetenv("HISTFILE"); }
  testing::TempHome home_;
};

TEST_F(ShellHistory, CountsExtendedAndPlainLines) {
  std::string history;
  // Seven different timestamps still count as one command, since only the text after the semicolon
  // is compared.
  for (int i = 0; i < 7; ++i) history += ": 17000000" + std::to_string(i) + ":0;docker compose up -d\n";
  history += repeat("make build", 4);
  // Surrounding spaces and the trailing carriage return are trimmed, so 3 + 2 = 5 uses of one
  // command reach the floor.
  history += repeat("  kubectl get pods  ", 3) + repeat("kubectl get pods\r", 2);
  history += ": 1700000000:0 no semicolon\n";
  write_file(home_.home() / ".zsh_history", history);
  auto result = analyze_shell_history();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(),
            R"([{"command":"docker compose up -d","frequency":7,"hasPipe":false,"argCount":3},)"
            R"({"command":"kubectl get pods","frequency":5,"hasPipe":false,"argCount":2}])");
}

TEST_F(ShellHistory, TrivialCommands) {
  struct Case { const char* command; bool trivial; };
  // Matching respects word ends, so ls does not cover lsof nor cd cover cdk; for git the
  // subcommand decides.
  for (const Case& c : {Case{"ls -la", true}, Case{"lsof -i", false}, Case{"git stash pop", false},
                        Case{"git push origin main", true}, Case{"cd src", true}, Case{"cdk deploy", false},
                        Case{"vim", true}, Case{"make", false}, Case{"  git status  ", true}}) {
    EXPECT_EQ(is_trivial(c.command), c.trivial) << c.command;
  }
}

// Undoing the form drops 83 and flips bit 20 hex of the next byte: 89 becomes A9.
TEST_F(ShellHistory, UnmetafiesZshBytes) {
  // "café" in zsh's metafied form: é is C3 A9 and A9 is written as 83 89.
  write_file(home_.home() / ".zsh_history", repeat(": 1:0;echo-caf\xC3\x83\x89 | wc", 5));
  auto result = analyze_shell_history();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0]["command"], "echo-café | wc");
  EXPECT_EQ((*result)[0]["hasPipe"], true);
}

// HISTFILE names a missing file and the home has no .zsh_history, which leaves .bash_history.
TEST_F(ShellHistory, FallsBackToBashHistoryAndSkipsTimestamps) {
  std::string history;
  for (int i = 0; i < 6; ++i) history += "#170000000" + std::to_string(i) + "\nterraform plan\n";
  write_file(home_.home() / ".bash_history", history);
  ::setenv("HISTFILE", (home_.home() / "missing").c_str(), 1);
  auto result = analyze_shell_history();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"([{"command":"terraform plan","frequency":6,"hasPipe":false,"argCount":1}])");
}

TEST_F(ShellHistory, KeepsTheFiftyMostFrequent) {
  std::string history;
  // The counts run from 5 to 64 without ties, so the order is fixed and the ten rarest, 0 to 9,
  // fall out.
  for (int i = 0; i < 60; ++i) history += repeat("run-task " + std::to_string(i), 5 + i);
  const auto file = home_.root() / "hist";
  write_file(file, history);
  ::setenv("HISTFILE", file.c_str(), 1);
  auto result = analyze_shell_history();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 50u);
  EXPECT_EQ((*result)[0]["command"], "run-task 59");
  EXPECT_EQ((*result)[49]["command"], "run-task 10");
}

TEST_F(ShellHistory, MissingOrUnreadableHistory) {
  EXPECT_EQ(analyze_shell_history().error(), "No shell history file found");
  // A folder under the file's name exists but cannot be read as a file; it is removed later so
  // that an empty file can take its place.
  std::filesystem::create_directories(home_.home() / ".zsh_history");
  EXPECT_EQ(analyze_shell_history().error(), "Failed to read history: Is a directory");
  std::filesystem::remove(home_.home() / ".zsh_history");
  write_file(home_.home() / ".zsh_history", "");
  EXPECT_EQ(analyze_shell_history()->dump(), "[]");
}

}  // namespace
}  // namespace tessary::commands
