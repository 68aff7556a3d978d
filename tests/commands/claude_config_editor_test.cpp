// The Claude Code config editor on real files: what it writes, what it refuses and leaves byte for
// byte, the mode and the one backup, and two processes editing the same file at once.
#include "commands/claude_config_editor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The display name is what error messages show instead of the real path, which here is a temporary
// one. The check makes an mcpServers that is not an object an error before register_server would
// index into it.
const ClaudeConfigOptions kClaudeJson{.display_name = "~/.claude.json", .check_mcp_servers = true};

// The change applied by most tests here. Indexing creates mcpServers and the entry when they are
// missing, but would throw on a string, so it relies on check_mcp_servers. The empty args need
// json::array(), since plain braces would give null.
Status register_server(nlohmann::json& document) {
  document["mcpServers"]["Tessary"] = {{"type", "stdio"}, {"command", "/home/u/.local/bin/tessary-mcp"},
                                       {"args", nlohmann::json::array()}};
  return {};
}

mode_t mode_of(const fs::path& file) {
  // Zeroed first, so a file that cannot be examined yields mode 0, which no test here expects.
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

// Everything in the folder but the configuration file and its backup: lock and temporary files.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Matches two exact names, so it only suits folders whose configuration file is config.json;
    // shared.json would be counted as a leftover.
    if (name != "config.json" && name != "config.json.tessary-backup") names.push_back(name);
  }
  return names;
}

// One row of the table. after_or_error is the exact file text after a successful edit, or the
// exact message when fails is set. A failing row must give before, because the test dereferences
// it to prove that the file is unchanged.
struct EditCase {
  std::string name;
  std::optional<std::string> before;  // nullopt: no file
  std::string after_or_error;
  bool fails = false;
};

class ClaudeConfigEditTable : public ::testing::TestWithParam<EditCase> {
 protected:
  // Declared before file_, which is built from it. Each row runs in a new fixture object and so in
  // a folder of its own.
  fs::path folder_ = testing::make_temp_dir("claude-config");
  fs::path file_ = folder_ / "config.json";
  void TearDown() override { fs::remove_all(folder_); }
};

TEST_P(ClaudeConfigEditTable, WritesTheSortedDocumentOrRefusesAndKeepsTheFile) {
  const EditCase& c = GetParam();
  if (c.before) write_file(file_, *c.before);

  const Status edited = edit_claude_config(file_, register_server, kClaudeJson);

  if (c.fails) {
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), c.after_or_error);
    EXPECT_EQ(read_file(file_), *c.before);
    // A refused edit must not leave a backup either, or the single backup would be used up before
    // any change was made.
    EXPECT_FALSE(fs::exists(claude_config_backup_path(file_)));
  } else {
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(read_file(file_), c.after_or_error);
  }
  // Holds for both outcomes: lock and temporary files have to be gone after an error as well.
  EXPECT_THAT(leftovers(folder_), ::testing::IsEmpty());
}

// The registered entry as it appears inside mcpServers, with sorted keys. It ends without comma or
// newline so that a row can let another server follow it.
const std::string kEntry =
    "    \"Tessary\": {\n"
    "      \"args\": [],\n"
    "      \"command\": \"/home/u/.local/bin/tessary-mcp\",\n"
    "      \"type\": \"stdio\"\n"
    "    }";

// Keys sort by their bytes: "Upper" comes before the lower-case names and "名前" last, while array
// elements keep their order. 9007199254740993 is 2^53 + 1 and would become ...992 if it passed
// through a double; the other two large integers are the limits of the unsigned and signed 64-bit
// ranges. An empty file is a parse error and not the same as no file. In InvalidJson the text is
// 18 characters long, so the error falls on column 19.
INSTANTIATE_TEST_SUITE_P(
    Files, ClaudeConfigEditTable,
    ::testing::Values(
        EditCase{"NoFile", std::nullopt, "{\n  \"mcpServers\": {\n" + kEntry + "\n  }\n}"},
        EditCase{"OtherMembersKeptAndSorted",
                 R"({"zeta":{"b":1,"a":[1,{"y":null,"x":true}]},"mcpServers":{"other":{"command":"x"}},)"
                 R"("big":18446744073709551615,"small":-9223372036854775808,"beyondDouble":9007199254740993,)"
                 R"("float":0.1,"tiny":1e-300,"名前":"café ✓","Upper":"",  "empty":{}})",
                 "{\n"
                 "  \"Upper\": \"\",\n"
                 "  \"beyondDouble\": 9007199254740993,\n"
                 "  \"big\": 18446744073709551615,\n"
                 "  \"empty\": {},\n"
                 "  \"float\": 0.1,\n"
                 "  \"mcpServers\": {\n" +
                     kEntry +
                     ",\n"
                     "    \"other\": {\n"
                     "      \"command\": \"x\"\n"
                     "    }\n"
                     "  },\n"
                     "  \"small\": -9223372036854775808,\n"
                     "  \"tiny\": 1e-300,\n"
                     "  \"zeta\": {\n"
                     "    \"a\": [\n"
                     "      1,\n"
                     "      {\n"
                     "        \"x\": true,\n"
                     "        \"y\": null\n"
                     "      }\n"
                     "    ],\n"
                     "    \"b\": 1\n"
                     "  },\n"
                     "  \"名前\": \"café ✓\"\n"
                     "}"},
        EditCase{"InvalidJson", R"({"numStartups": 3,)",
                 "parse error at line 1, column 19: syntax error while parsing object key - unexpected end of "
                 "input; expected string literal",
                 true},
        EditCase{"EmptyFile", "",
                 "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal",
                 true},
        EditCase{"ArrayRoot", "[1, 2]", "~/.claude.json is not a JSON object", true},
        EditCase{"McpServersText", R"({"mcpServers": "none"})", "mcpServers in ~/.claude.json is not a JSON object",
                 true}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(ClaudeConfigEditor, NewFileIsPrivateAndAnExistingOneKeepsItsMode) {
  const fs::path folder = testing::make_temp_dir("claude-config");
  ASSERT_TRUE(edit_claude_config(folder / "config.json", register_server, kClaudeJson));
  // A file made by the editor is for its owner alone; the second half shows that this mode is not
  // forced on a file that already exists.
  EXPECT_EQ(mode_of(folder / "config.json"), 0600u);

  write_file(folder / "shared.json", "{}");
  ::chmod((folder / "shared.json").c_str(), 0644);
  ASSERT_TRUE(edit_claude_config(folder / "shared.json", register_server, kClaudeJson));
  EXPECT_EQ(mode_of(folder / "shared.json"), 0644u);
  fs::remove_all(folder);
}

TEST(ClaudeConfigEditor, KeepsOneBackupOfTheFileBeforeTheFirstChange) {
  const fs::path folder = testing::make_temp_dir("claude-config");
  const fs::path file = folder / "config.json";
  // Compact, unsorted and with a final newline, so a backup written from the parsed document would
  // differ from it.
  const std::string original = "{\"theme\":\"dark\",\"numStartups\":7}\n";
  write_file(file, original);
  ::chmod(file.c_str(), 0640);

  ASSERT_TRUE(edit_claude_config(file, register_server, kClaudeJson));
  // The second edit removes the entry again. Were the backup renewed each time, it would now hold
  // the result of the first edit. The lambda spells out its return type because a bare {} gives
  // the compiler nothing to deduce from.
  ASSERT_TRUE(edit_claude_config(
      file, [](nlohmann::json& document) -> Status { document["mcpServers"].erase("Tessary"); return {}; },
      kClaudeJson));

  EXPECT_EQ(read_file(claude_config_backup_path(file)), original);
  EXPECT_EQ(mode_of(claude_config_backup_path(file)), 0640u);
  // The mcpServers object created by the first edit stays behind empty; removing an entry does not
  // remove its container.
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {},\n  \"numStartups\": 7,\n  \"theme\": \"dark\"\n}");
  fs::remove_all(folder);
}

TEST(ClaudeConfigEditor, AFailingChangeWritesNothing) {
  const fs::path folder = testing::make_temp_dir("claude-config");
  const fs::path file = folder / "config.json";
  write_file(file, "{\"a\": 1}");
  // Passes no options, so the defaults apply. The callback's own error has to come back unaltered.
  const Status edited = edit_claude_config(file, [](nlohmann::json&) -> Status { return fail("no"); });
  EXPECT_EQ(edited.error(), "no");
  EXPECT_EQ(read_file(file), "{\"a\": 1}");
  EXPECT_THAT(leftovers(folder), ::testing::IsEmpty());
  fs::remove_all(folder);
}

TEST(ClaudeConfigEditor, SkippingAMissingFileMakesNoFileAtAll) {
  const fs::path folder = testing::make_temp_dir("claude-config");
  ClaudeConfigOptions options = kClaudeJson;
  options.skip_when_missing = true;
  ASSERT_TRUE(edit_claude_config(folder / "config.json", register_server, options));
  // Success with an empty folder: neither the configuration nor a lock file or backup may appear.
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

TEST(ClaudeConfigEditor, ALockFileLeftByACrashDoesNotBlock) {
  const fs::path folder = testing::make_temp_dir("claude-config");
  // The file exists but no process holds it, so its mere presence must not count as a taken lock.
  // The edit also has to clear it away.
  write_file(claude_config_lock_path(folder / "config.json"), "");
  ASSERT_TRUE(edit_claude_config(folder / "config.json", register_server, kClaudeJson));
  EXPECT_THAT(leftovers(folder), ::testing::IsEmpty());
  fs::remove_all(folder);
}

// Two forked writers each read, change and rewrite the same file 60 times. Without a lock around
// the whole cycle, one could write back a document read before the other's change and drop that
// member.
TEST(ClaudeConfigEditor, TwoProcessesEditingAtOnceLoseNothing) {
  const fs::path folder = testing::make_temp_dir("claude-config");
  const fs::path file = folder / "config.json";
  constexpr int kEditsPerProcess = 60;

  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit on every path: returning would carry on with the test run
    // in a second process, and a normal exit would run handlers and flush buffers inherited from
    // the parent.
    if (pid == 0) {
      for (int i = 0; i < kEditsPerProcess; ++i) {
        // Names run from w0-0 to w1-59 and never collide, so a lost edit shows as a missing
        // member.
        const std::string key = "w" + std::to_string(writer) + "-" + std::to_string(i);
        auto edited = edit_claude_config(
            file, [&](nlohmann::json& document) -> Status { document["mcpServers"][key] = i; return {}; }, kClaudeJson);
        // A test failure recorded in the child would not reach the parent, so the exit status
        // carries it.
        if (!edited) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Both writers must have finished before the file is read, or the count would be taken too
  // early.
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const auto document = read_claude_config(file, kClaudeJson);
  ASSERT_TRUE(document) << document.error();
  // 2 writers with 60 edits each make 120 members.
  EXPECT_EQ((*document)["mcpServers"].size(), 2u * kEditsPerProcess);
  EXPECT_THAT(leftovers(folder), ::testing::IsEmpty());
  fs::remove_all(folder);
}

TEST(ClaudeConfigEditor, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  // 0xff cannot occur in UTF-8, and the JSON library's strict output throws on it. Here that
  // single byte becomes U+FFFD, the bytes ef bf bd, and the rest of the path is kept.
  nlohmann::json document = {{"path", std::string("/tmp/bad\xff")}};
  EXPECT_EQ(claude_config_text(document), "{\n  \"path\": \"/tmp/bad\xef\xbf\xbd\"\n}");
}

}  // namespace
}  // namespace tessary::commands
