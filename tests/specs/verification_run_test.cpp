// Verification runs and spec optimisation against a stand-in `claude` on the PATH of a bash login
// shell of the test's HOME (the real one needs an account). The stand-in records its arguments,
// its standard input and that input's mode, and answers from the scenario folder's files.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/spec_verification/verification_run.hpp"
#include "specs_fixture.hpp"
#include "support/scoped_env.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using app::Json;
using commands::specs::kClaudeNotFound;

constexpr const char* kFakeClaude = R"SH(#!/bin/bash
record="$HOME/claude-run"
mkdir -p "$record"
printf '%s\n' "$@" > "$record/args"
stat -L -c %a /dev/stdin > "$record/stdin-mode"
cat > "$record/stdin"
ls -A "$XDG_RUNTIME_DIR" > "$record/prompt-folder" 2>/dev/null
printf '%s' "$PATH" > "$record/path"
scenario="$HOME/scenario"
if [ -f "$scenario/sleep" ]; then
  sleep 30 &
  echo $! > "$record/child"
  sleep 30
fi
[ -f "$scenario/stderr" ] && cat "$scenario/stderr" >&2
[ -f "$scenario/stdout" ] && cat "$scenario/stdout"
exit "$(cat "$scenario/exit" 2>/dev/null || echo 0)"
)SH";

class VerificationRunTest : public SpecsTest {
 protected:
  void SetUp() override {
    SpecsTest::SetUp();
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all);
    fs::create_directories(home_.home() / "scenario");
  }
  void TearDown() override { commands::specs::use_claude_time_limit_for_tests(std::nullopt); }

  // `claude` where the login shell finds it.
  void install_claude_on_login_path() {
    install_claude_at(home_.home() / "fakebin" / "claude");
    write_file(home_.home() / ".bash_profile", "export PATH=\"$HOME/fakebin:$PATH\"\n");
  }
  static void install_claude_at(const fs::path& file) {
    fs::create_directories(file.parent_path());
    write_file(file, kFakeClaude);
    fs::permissions(file, fs::perms::owner_all);
  }
  void answer(const std::string& out, int exit_code = 0, const std::string& err = "") const {
    write_file(scenario() / "stdout", out);
    write_file(scenario() / "exit", std::to_string(exit_code));
    if (!err.empty()) write_file(scenario() / "stderr", err);
  }
  fs::path scenario() const { return home_.home() / "scenario"; }
  std::string recorded(const std::string& name) const { return read_file(home_.home() / "claude-run" / name); }
  bool prompt_folder_empty() const { return fs::is_empty(runtime_dir_); }

  fs::path runtime_dir_ = home_.root() / "run";
  ScopedEnv shell_{"SHELL", "/bin/bash"};
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.c_str()};
  ScopedEnv tmp_env_{"TMPDIR", home_.root().c_str()};
};

struct Verdict {
  std::string name;
  std::string output;
  std::optional<int> score;
  std::optional<std::string> stored;  // nothing: the raw output is stored
};

TEST_F(VerificationRunTest, StoresTheVerdictOrTheRawAnswer) {
  install_claude_on_login_path();
  const auto fenced = [](const std::string& body) { return "Checked.\n```json\n" + body + "\n```\nDone."; };
  const std::vector<Verdict> cases = {
      {"json result", nlohmann::json{{"type", "result"}, {"result", fenced(R"({"overall_score": 87})")}}.dump(), 87,
       R"({"overall_score": 87})"},
      {"plain text", "Here:\n```json\n  {\"overall_score\": 87, \"items\": []} \n```", 87,
       R"({"overall_score": 87, "items": []})"},
      {"invalid fence", fenced("{not json}"), std::nullopt, std::nullopt},
      {"two fences", fenced("{bad") + "\n" + fenced(R"({"overall_score": 90})"), std::nullopt, std::nullopt},
      {"no fence", "I could not tell.", std::nullopt, std::nullopt},
      {"fractional score", fenced(R"({"overall_score": 87.5})"), std::nullopt, R"({"overall_score": 87.5})"},
      {"text score", fenced(R"({"overall_score": "87"})"), std::nullopt, R"({"overall_score": "87"})"},
      {"wide score", fenced(R"({"overall_score": 4294967383})"), 87, R"({"overall_score": 4294967383})"},
      {"score past 64 bits", fenced(R"({"overall_score": 18446744073709551615})"), std::nullopt,
       R"({"overall_score": 18446744073709551615})"},
  };
  insert_spec("spec-1", "s1", "/w/app", 1000, "'Mine'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.output);
    const std::string prompt = "Judge this: " + c.name + "\n\u00e9";
    auto result = call("run_verification", Json{{"specId", "spec-1"}, {"sessionId", "s-9"}, {"prompt", prompt}});
    ASSERT_TRUE(result) << result.error();
    const std::string stored = c.stored.value_or(c.output);
    if (c.score) {
      EXPECT_EQ((*result)["overallScore"], *c.score);
    } else {
      EXPECT_TRUE((*result)["overallScore"].is_null());
    }
    EXPECT_EQ((*result)["resultJson"], stored);
    EXPECT_EQ((*result)["rawOutput"], c.output);
    const std::string id = (*result)["verificationId"];
    EXPECT_EQ(sql_value("SELECT result_json FROM verifications WHERE id = '" + id + "'"), stored);
    EXPECT_EQ(sql_value("SELECT prompt_md || '|' || session_id || '|' || IFNULL(overall_score, 'none') || '|' || "
                        "status_overrides || '|' || IFNULL(summary_md, 'none') FROM verifications WHERE id = '" + id + "'"),
              prompt + "|s-9|" + (c.score ? std::to_string(*c.score) : "none") + "|{}|none");
    EXPECT_EQ(recorded("args"), "-p\n--output-format\njson\n");
    EXPECT_EQ(recorded("stdin"), prompt);
    EXPECT_EQ(recorded("stdin-mode"), "600\n");
    EXPECT_EQ(recorded("prompt-folder"), "");  // unlinked before `claude` ran
    EXPECT_TRUE(recorded("path").starts_with((home_.home() / "fakebin").string() + ":"));
    EXPECT_TRUE(prompt_folder_empty());
  }
  EXPECT_EQ(sql_value("SELECT title FROM specs WHERE id = 'spec-1'"), "Mine");
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM verifications"), std::to_string(cases.size()));
}

TEST_F(VerificationRunTest, AnUntitledSpecTakesTheVerdictsTitleWithoutMovingUpdatedAt) {
  install_claude_on_login_path();
  answer("```json\n{\"summary_title\": \"Login form\", \"overall_score\": 60}\n```");
  insert_spec("null-title", "s1", "/w/app", 1000);
  insert_spec("empty-title", "s2", "/w/app", 1000, "''");
  insert_spec("titled", "s3", "/w/app", 1000, "'Mine'");
  for (const char* spec : {"null-title", "empty-title", "titled"}) {
    ASSERT_TRUE(call("run_verification", Json{{"specId", spec}, {"sessionId", "s"}, {"prompt", "p"}}));
  }
  EXPECT_EQ(sql_value("SELECT group_concat(id || '=' || title || '@' || updated_at, ' ') FROM "
                      "(SELECT * FROM specs ORDER BY id)"),
            "empty-title=Login form@1000 null-title=Login form@1000 titled=Mine@1000");
}

TEST_F(VerificationRunTest, AFailedRunStoresNothingAndLeavesNoPromptFile) {
  install_claude_on_login_path();
  insert_spec("spec-1", "s1", "/w/app", 1000);
  std::string long_output;
  for (int line = 1; line <= 40; ++line) long_output += "progress line " + std::to_string(line) + " of the run\n";
  const std::string key = "sk-ant-api03-" + std::string(40, 'Q');
  long_output += "Request failed for " + key + " with api_key=hunter2secret\n\n";
  const std::vector<std::tuple<int, std::string, std::string, std::string>> cases = {
      {3, "partial output", "rate limited \xff\n", "Claude verification failed: rate limited \xef\xbf\xbd\n"},
      {1, "", "", "Claude verification failed: "},
      // claude without a sign-in says why on standard output only.
      {1, "Not logged in \xc2\xb7 Please run /login\n", "",
       "Claude verification failed: Not logged in \xc2\xb7 Please run /login"},
      {1, "Not logged in\n", " \n", "Claude verification failed: Not logged in"},
      // The last whole lines within 500 bytes, secrets masked.
      {1, long_output, "",
       "Claude verification failed: " + long_output.substr(long_output.find("progress line 26 "), 28 * 15) +
           "Request failed for [REDACTED] with api_key=[REDACTED]"},
  };
  for (const auto& [exit_code, out, err, error] : cases) {
    fs::remove(scenario() / "stderr");
    answer(out, exit_code, err);
    auto result = call("run_verification", Json{{"specId", "spec-1"}, {"sessionId", "s"}, {"prompt", "p"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    EXPECT_TRUE(prompt_folder_empty());
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM verifications"), "0");
}

TEST_F(VerificationRunTest, ARunPastItsTimeLimitIsKilledWithItsChildren) {
  install_claude_on_login_path();
  commands::specs::use_claude_time_limit_for_tests(std::chrono::milliseconds(1500));
  write_file(scenario() / "sleep", "");
  insert_spec("spec-1", "s1", "/w/app", 1000);
  auto result = call("run_verification", Json{{"specId", "spec-1"}, {"sessionId", "s"}, {"prompt", "p"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Claude verification failed: timed out after 1500 ms");
  const pid_t child = std::stoi(recorded("child"));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::string stat = fs::exists("/proc/" + std::to_string(child)) ? read_file("/proc/" + std::to_string(child) + "/stat") : "";
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the child of claude still runs";
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM verifications"), "0");
  EXPECT_TRUE(prompt_folder_empty());
}

TEST_F(VerificationRunTest, WithoutClaudeAnywhereSaysHowToFixIt) {
  insert_spec("spec-1", "s1", "/w/app", 1000);
  auto verified = call("run_verification", Json{{"specId", "spec-1"}, {"sessionId", "s"}, {"prompt", "p"}});
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), kClaudeNotFound);
  auto optimized = call("optimize_spec", Json{{"content", "x"}});
  ASSERT_FALSE(optimized);
  EXPECT_EQ(optimized.error(), kClaudeNotFound);
  EXPECT_TRUE(prompt_folder_empty());
}

TEST_F(VerificationRunTest, OptimisesASpecWithTheFixedPlacesAndThePrivateTemporaryFolder) {
  // Not on the login shell's PATH: found at ~/.claude/local/claude. No runtime folder: the prompt
  // goes through a folder of ours in the temporary directory.
  install_claude_at(home_.home() / ".claude" / "local" / "claude");
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  answer("\n  - Login form with email and password\n\n");
  auto improved = call("optimize_spec", Json{{"content", "make login work"}, {"language", "de"}});
  ASSERT_TRUE(improved) << improved.error();
  EXPECT_EQ(*improved, "- Login form with email and password");
  EXPECT_EQ(recorded("args"), "-p\n--output-format\ntext\n");
  EXPECT_EQ(recorded("stdin"), read_file(fixture("specs/optimization_prompt_de.txt")));
  EXPECT_EQ(recorded("stdin-mode"), "600\n");
  const fs::path own = home_.root() / ("tessary-" + std::to_string(::getuid()));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(own));

  answer("", 2, "quota");
  auto failed = call("optimize_spec", Json{{"content", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Claude optimization failed: quota");
}

TEST(LoginShell, IsShellElseTheAccountsShell) {
  {
    ScopedEnv shell("SHELL", "/bin/dash");
    EXPECT_EQ(commands::specs::login_shell(), "/bin/dash");
  }
  ScopedEnv unset("SHELL", nullptr);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(commands::specs::login_shell(), entry->pw_shell[0] != '\0' ? entry->pw_shell : "sh");
}

}  // namespace
}  // namespace tessary::testing
