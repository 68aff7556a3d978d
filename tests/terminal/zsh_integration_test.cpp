// The escape sequences a zsh session writes around prompts and commands.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <fstream>

#include "terminal/session_fixture.hpp"

namespace tessary::terminal {
namespace {

const std::string kPromptMark = "\x1b]133;A\x07";

// The buffer is zeroed and its last byte is withheld from gethostname, so the result is terminated
// even when a long name is cut.
std::string host_name() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

class ZshSession : public testing::SessionTest {
 protected:
  // The .zshrc has to exist before the shell starts, since zsh reads it once at start-up. Waiting
  // for the prompt it sets keeps start-up output out of what the tests measure later.
  void SetUp() override {
    SessionTest::SetUp();
    std::ofstream(home.home() / ".zshrc") << "PS1='zsh> '\n";
    session_id = open("/bin/zsh", home.home().string()).id;
    ASSERT_TRUE(events.wait_for_output(session_id, "zsh> ")) << events.output(session_id);
  }

  // Types a line and returns the output from that moment up to and including the next prompt mark.
  std::string run(const std::string& line) {
    // The offset is taken before the write, so neither a mark from an earlier prompt can match nor
    // a fast command's output be missed.
    const std::size_t from = events.output(session_id).size();
    EXPECT_TRUE(manager->write_to_session(session_id, line + "\n"));
    EXPECT_TRUE(events.wait_for_output(session_id, kPromptMark, from)) << events.output(session_id).substr(from);
    std::string text = events.output(session_id).substr(from);
    // The text ends exactly at the first new mark, which lets the patterns below anchor on it with
    // $.
    return text.substr(0, text.find(kPromptMark) + kPromptMark.size());
  }

  // The sequences a prompt writes after a command line that ran.
  std::string after_command(const std::string& command, int status, const std::string& duration,
                            const std::string& cwd, const std::string& title) const {
    // For false in the home folder this expects 133;D;1, then the 9001 record with false, 1, the
    // duration and the folder split by 0x1f, then the folder URL, the title home and the prompt
    // mark. The duration goes in as a pattern, while command, folder, host and title are quoted to
    // match literally.
    return "\\x1b\\]133;D;" + std::to_string(status) + "\\x07\\x1b\\]9001;" + RE2::QuoteMeta(command) + "\\x1f" +
           std::to_string(status) + "\\x1f" + duration + "\\x1f" + RE2::QuoteMeta(cwd) + "\\x07\\x1b\\]7;file://" +
           RE2::QuoteMeta(host_name() + cwd) + "\\x07\\x1b\\]0;" + RE2::QuoteMeta(title) + "\\x07\\x1b\\]133;A\\x07$";
  }

  std::string session_id;
};

TEST_F(ZshSession, CommandIsMarkedAndRecorded) {
  std::string text = run("echo 'mar'ked");
  EXPECT_TRUE(RE2::PartialMatch(text, "(?s)\\x1b\\]133;C\\x07.*marked\\r\\n.*" +
                                          after_command("echo 'mar'ked", 0, "[01]", home.home().string(), "home")))
      << text;
}

TEST_F(ZshSession, FailingCommandReportsItsStatus) {
  std::string text = run("false");
  EXPECT_TRUE(RE2::PartialMatch(text, after_command("false", 1, "[01]", home.home().string(), "home"))) << text;
}

// A one-second sleep can cross one or two whole-second boundaries, so both 1 and 2 are accepted.
// Quick commands allow 0 or 1 for the same reason.
TEST_F(ZshSession, DurationCountsWholeSeconds) {
  std::string text = run("sleep 1");
  EXPECT_TRUE(RE2::PartialMatch(text, after_command("sleep 1", 0, "[12]", home.home().string(), "home"))) << text;
}

TEST_F(ZshSession, CdReportsTheNewFolder) {
  std::string text = run("cd /tmp");
  EXPECT_TRUE(RE2::PartialMatch(text, after_command("cd /tmp", 0, "[01]", "/tmp", "tmp"))) << text;
  text = run("cd /");
  // The title is the folder's last component, and the root has none, so it is empty.
  EXPECT_TRUE(RE2::PartialMatch(text, after_command("cd /", 0, "[01]", "/", ""))) << text;
}

TEST_F(ZshSession, EmptyLineRepeatsTheStatusWithoutARecord) {
  run("false");
  std::string text = run("");
  EXPECT_EQ(text.find("\x1b]9001;"), std::string::npos) << text;
  // With no command run, status 1 from false is reported again. The pattern puts the folder
  // sequence directly after the status, leaving no room for a record between them.
  EXPECT_TRUE(RE2::PartialMatch(text, "\\x1b\\]133;D;1\\x07\\x1b\\]7;file://[^\\x07]*\\x07\\x1b\\]0;home\\x07\\x1b\\]133;A\\x07$"))
      << text;
}

TEST_F(ZshSession, NestedZshReadsTheUsersFilesAndMarksNothing) {
  const std::size_t from = events.output(session_id).size();
  type(session_id, "zsh\n");
  type(session_id, "echo \"nested:$ZDOTDIR\"\n");
  ASSERT_TRUE(events.wait_for_output(session_id, "nested:" + home.home().string() + "\r\n", from));
  type(session_id, "exit\n");
  // The outer shell writes the record for the command zsh when the nested shell has exited, so its
  // arrival marks the end of the nested session.
  ASSERT_TRUE(events.wait_for_output(session_id, "\x1b]9001;zsh\x1f", from)) << events.output(session_id).substr(from);

  std::string nested = events.output(session_id).substr(from);
  // The outer shell's own next prompt mark comes after this record. Cutting here means that a
  // 133;A found below could only come from the nested shell.
  nested = nested.substr(0, nested.find("\x1b]9001;zsh\x1f"));
  EXPECT_NE(nested.find("\x1b]133;C\x07"), std::string::npos) << "the outer shell marks the start of zsh";
  EXPECT_EQ(nested.find("\x1b]133;A"), std::string::npos) << nested;
  EXPECT_EQ(nested.find("\x1b]9001;"), std::string::npos) << nested;
}

}  // namespace
}  // namespace tessary::terminal
