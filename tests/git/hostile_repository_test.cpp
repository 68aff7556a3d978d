// A repository whose own configuration names programs: every view (status, log, diff, commit files,
// commit diff, the code changes and log read for a verification) runs none of them, while a filter
// from the user's own configuration still applies.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "commands/git/git_views.hpp"
#include "commands/spec_verification/code_changes.hpp"
#include "git_repo.hpp"

namespace tessary::commands::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;

// The three kinds of signature a commit can carry, each verified by its own program.
constexpr std::string_view kOpenPgpSignature = "-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----";
constexpr std::string_view kX509Signature = "-----BEGIN SIGNED MESSAGE-----\n\nAAAA\n-----END SIGNED MESSAGE-----";
constexpr std::string_view kSshSignature = "-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----";

struct Row {
  std::string name;
  // Settings of the repository's .git/config; "{marker}" is a script that records that it ran.
  std::vector<std::pair<std::string, std::string>> settings;
  std::string_view signature;         // the head commit's signature, if any
  bool runs_in_plain_git = false;     // git's own log, status and diff run it (the fixture works)
  bool settings_in_included_file = false;
};

// Test listings show the row's name rather than its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class HostileRepositoryTest : public testing::GitTest {
 protected:
  fs::path marker() const { return folder("marker"); }

  std::string marker_script(const std::string& name) const {
    const auto script = folder(name);
    // Passes its input through, so a filter or pager that runs still leaves the text intact.
    testing::write_file(script, "#!/bin/sh\necho \"$0\" >> '" + marker().string() + "'\ncat\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  // A commit on HEAD whose header carries `signature` (git writes such a header when signing).
  static void add_signed_commit(const GitRepo& repo, std::string_view signature) {
    const auto tree = repo.git({"rev-parse", "HEAD^{tree}"});
    std::string object = "tree " + tree.substr(0, tree.find('\n')) + "\nparent " + repo.head() +
                         "\nauthor Ada Tester <ada@example.com> 1700000000 +0000\n"
                         "committer Ada Tester <ada@example.com> 1700000000 +0000\ngpgsig";
    std::string_view rest = signature;
    while (!rest.empty()) {
      const auto end = std::min(rest.find('\n'), rest.size());
      object += " " + std::string(rest.substr(0, end)) + "\n";
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    object += "\nsigned\n";
    auto hash = repo.git({"hash-object", "-t", "commit", "-w", "--stdin"}, object);
    repo.git({"update-ref", "HEAD", hash.substr(0, hash.find('\n'))});
  }
};

// Each row is a test of its own: every row runs git a few dozen times, too many for one test's
// time on a slow machine.
class HostileRepositoryRowTest : public HostileRepositoryTest, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileRepositoryRowTest, NoProgramTheRepositoryNamesRunsInAnyView) {
  const Row& row = GetParam();
  const std::string script = marker_script("marker.sh");
  const auto hooks = folder("hooks");
  fs::create_directories(hooks);
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout", "pre-auto-gc"}) {
    fs::copy_file(script, hooks / hook);
  }
  testing::write_file(folder("allowed_signers"), "ada@example.com ssh-ed25519 AAAA\n");

  GitRepo repo(folder("repo"));
  repo.write(".gitattributes", "*.txt filter=evil diff=evil\n");
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("a.txt", "one\ntwo\n");
  const auto second = repo.commit("second");
  if (!row.signature.empty()) add_signed_commit(repo, row.signature);
  const fs::path config_file = row.settings_in_included_file ? folder("included")
                                                             : repo.root() / ".git" / "config";
  for (auto [key, value] : row.settings) {
    if (value == "{marker}") value = script;
    if (value == "{hooks}") value = hooks.string();
    if (value == "{allowed}") value = folder("allowed_signers").string();
    testing::run_command({"git", "config", "--file", config_file.string(), key, value});
  }
  if (row.settings_in_included_file) repo.git({"config", "include.path", config_file.string()});
  repo.write("a.txt", "one\ntwo\nthree\n");
  const auto head = repo.head();

  if (row.runs_in_plain_git) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"log", "-1"}, {"status"}, {"diff"}}) {
      std::vector<std::string> argv{"git", "-C", repo.path()};
      argv.insert(argv.end(), args.begin(), args.end());
      testing::run_command(argv);
    }
    ASSERT_TRUE(fs::exists(marker())) << "the fixture does not run the program";
    fs::remove(marker());
  }

  const auto status = get_git_status(repo.path());
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->files.size(), 1u);
  const auto log = get_git_log(repo.path(), 5);
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->size(), row.signature.empty() ? 2u : 3u);
  const auto diff = get_git_diff(repo.path(), "a.txt");
  EXPECT_NE(diff.diff.find("\n+three"), std::string::npos) << diff.diff;
  const auto files = get_commit_files(repo.path(), head);
  ASSERT_TRUE(files) << files.error();
  const auto commit_diff = get_commit_diff(repo.path(), second, "a.txt");
  EXPECT_NE(commit_diff.diff.find("\n+two"), std::string::npos) << commit_diff.diff;
  EXPECT_EQ(commit_diff.new_content, "one\ntwo");
  const auto changes = specs::collect_git_diff(repo.path(), std::nullopt);
  EXPECT_NE(changes.text.find("+three"), std::string::npos) << changes.text;
  // Without uncommitted changes the verification reads the log for its last commits.
  repo.write("a.txt", "one\ntwo\n");
  (void)specs::collect_git_diff(repo.path(), head);

  EXPECT_FALSE(fs::exists(marker())) << testing::read_file(marker());
  fs::remove(marker());
}

const Row kRows[] = {
  {"gpg.program", {{"log.showSignature", "true"}, {"gpg.program", "{marker}"}}, kOpenPgpSignature, true},
  {"gpg.openpgp.program",
   {{"log.showSignature", "true"}, {"gpg.openpgp.program", "{marker}"}}, kOpenPgpSignature, true},
  {"gpg.x509.program", {{"log.showSignature", "true"}, {"gpg.x509.program", "{marker}"}}, kX509Signature, true},
  {"gpg.ssh.program",
   {{"log.showSignature", "true"}, {"gpg.ssh.allowedSignersFile", "{allowed}"}, {"gpg.ssh.program", "{marker}"}},
   kSshSignature, true},
  {"gpg.program through an include",
   {{"log.showSignature", "true"}, {"gpg.program", "{marker}"}}, kOpenPgpSignature, true, true},
  {"filter clean", {{"filter.evil.clean", "{marker}"}}, {}, true},
  {"filter smudge", {{"filter.evil.smudge", "{marker}"}, {"filter.evil.required", "true"}}, {}, false},
  {"filter process", {{"filter.evil.process", "{marker}"}, {"filter.evil.required", "true"}}, {}, true},
  {"filter clean through an include", {{"filter.evil.clean", "{marker}"}}, {}, true, true},
  {"core.fsmonitor", {{"core.fsmonitor", "{marker}"}}, {}, true},
  {"core.hooksPath", {{"core.hooksPath", "{hooks}"}}, {}, false},
  {"core.pager", {{"core.pager", "{marker}"}}, {}, false},
  {"diff.external", {{"diff.external", "{marker}"}}, {}, true},
  {"diff driver command", {{"diff.evil.command", "{marker}"}}, {}, true},
  {"diff driver textconv", {{"diff.evil.textconv", "{marker}"}}, {}, true},
  {"core.sshCommand", {{"core.sshCommand", "{marker}"}}, {}, false},
  {"credential.helper", {{"credential.helper", "{marker}"}}, {}, false},
  {"core.askPass", {{"core.askPass", "{marker}"}}, {}, false},
  {"uploadpack.packObjectsHook", {{"uploadpack.packObjectsHook", "{marker}"}}, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Settings, HostileRepositoryRowTest, ::testing::ValuesIn(kRows),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           for (char& c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           }
                           return name;
                         });

TEST_F(HostileRepositoryTest, AFilterOfTheUsersOwnConfigurationStillApplies) {
  // The user's clean filter stores text in capitals; the repository's own stand-in for it does not run.
  const auto upper = folder("upper.sh");
  testing::write_file(upper, "#!/bin/sh\necho ran >> '" + folder("user-filter-ran").string() + "'\ntr a-z A-Z\n");
  fs::permissions(upper, fs::perms::owner_all);
  testing::run_command({"git", "config", "--global", "filter.upper.clean", upper.string()});
  GitRepo repo(folder("repo"));
  repo.write(".gitattributes", "*.txt filter=upper\n");
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.git({"config", "filter.upper.smudge", marker_script("marker.sh")});
  ASSERT_EQ(repo.git({"show", "HEAD:a.txt"}), "ONE\n");
  fs::remove(folder("user-filter-ran"));

  repo.write("a.txt", "one\ntwo\n");
  const auto diff = get_git_diff(repo.path(), "a.txt");
  EXPECT_NE(diff.diff.find("\n+TWO"), std::string::npos) << diff.diff;
  EXPECT_TRUE(fs::exists(folder("user-filter-ran")));
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace tessary::commands::git
