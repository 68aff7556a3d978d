// Agent tool versions: the real `claude` from npm on a temporary PATH (package version and its own
// --version), small scripts for the other tools' output forms, a tool that hangs, the hour-long
// cache, PATH unset, and the parsing rules.
#include "commands/agent_versions.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "terminal/agent_registry.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// The folder where npm puts the links to installed programs; the real `claude` is started from
// here.
const fs::path kPeerBin = fs::path(TESSARY_SOURCE_DIR) / "tests/peers/node_modules/.bin";

// Writes body as a bash script that its owner may execute. An existing file is replaced, which the
// cache test uses to change a tool between two probes.
void write_program(const fs::path& file, const std::string& body) {
  write_file(file, "#!/bin/bash\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool has_ended(pid_t pid) {
  // On Linux this file holds one line for a process and disappears once the process has been
  // reaped, so failing to read the line means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the program name, which stands in parentheses and may itself contain
  // spaces or parentheses. Hence the search for the last one: in "4242 (sleep) Z 1" it is at index
  // 11 and the state at 13.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Returns a reference into rows, so with a temporary vector it is valid only within the same full
// expression. A missing id throws, which fails the test instead of comparing against some other
// row.
const AgentVersionInfo& row(const std::vector<AgentVersionInfo>& rows, std::string_view id) {
  for (const auto& info : rows) {
    if (info.agent_id == id) return info;
  }
  throw std::runtime_error("no row " + std::string(id));
}

TEST(AgentVersions, ProbesTheSameToolsAsTheTerminalRegistry) {
  const auto registry = terminal::agent_registry();
  // The loop reads both tables with the same index, so unequal sizes must stop the test here. The
  // order of the tools has to agree as well as their contents.
  ASSERT_EQ(registry.size(), agent_tool_table().size());
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const AgentTool& tool = agent_tool_table()[i];
    EXPECT_EQ(tool.id, registry[i].id);
    EXPECT_EQ(tool.name, registry[i].display_name);
    // A tool here has a single program name, so a registry entry with several could not be
    // mirrored; the check also guards the [0] below.
    ASSERT_EQ(registry[i].binary_names.size(), 1u) << tool.id;
    EXPECT_EQ(tool.program, registry[i].binary_names[0]);
  }
}

TEST(AgentVersions, ParseVersionTakesAThreePartWordBeforeATwoPartOne) {
  struct Case { const char* text; std::optional<std::string> version; };
  // A three-part version wins even after a two-part one ("1.2 then v3.4.5" gives 3.4.5). One
  // leading "v", a prefix ending in a slash and a closing dot or comma are dropped. The rest of
  // the word must be a plain version: a "-beta.3" suffix, a "release-" prefix, a fourth part, a
  // second "v" or an eleven-digit number disqualifies it.
  for (const Case& c : {
           Case{"2.1.80 (Claude Code)", "2.1.80"},
           Case{"codex-cli 0.46.0 (build 20.5)", "0.46.0"},
           Case{"tool 1.2 then v3.4.5", "3.4.5"},
           Case{"Gemini CLI version 0.9.", "0.9"},
           Case{"aider/0.86.1", "0.86.1"},
           Case{"v1.2.3,", "1.2.3"},
           Case{"1.0.0-beta.3", std::nullopt},
           Case{"release-1.2.3", std::nullopt},
           Case{"1.2.3.4", std::nullopt},
           Case{"12345678901.1.1", std::nullopt},
           Case{"vv1.2", std::nullopt},
           Case{"", std::nullopt},
           Case{"version\t\n 4.5\n", "4.5"},
       }) {
    EXPECT_EQ(parse_version(c.text), c.version) << c.text;
  }
}

TEST(AgentVersions, PackageVersionIsReadNearestAboveTheRealFile) {
  const fs::path root = testing::make_temp_dir("tessary-packages");
  struct Case { const char* name; std::string package_folder; std::string package; std::optional<std::string> version; };
  // Begins with a line break so that the "version" key after it can stand on a line of its own,
  // which the reader requires.
  const std::string bin = "\n  \"bin\": {\"tool\": \"x/y/z/bin/tool\"},";
  // In each case package_folder says where package.json goes, and its first letter names the
  // case's own tree under root. A new case needs a letter that no other uses, or its link below
  // would already exist. Where "bin" is a single path, the installed program takes the package's
  // name without its scope, so "tool" belongs to a scoped package called "tool" but not to one
  // called "tools".
  const std::vector<Case> cases = {
      {"beside", "a/x/y/z/bin", "{\n  \"name\": \"a\"," + bin + "\n  \"version\": \"1.4.2\"\n}", "1.4.2"},
      {"one-line file: no line begins with the key", "h/x/y/z/bin",
       R"({"name": "h", "bin": {"tool": "t"}, "version": "1.4.2"})", std::nullopt},
      {"fifth folder up", "b", "{\n  \"name\": \"b\"," + bin + "\n  \"version\": \"v2.0.1\"\n}", "2.0.1"},
      {"first version line decides", "c/x/y/z/bin", "{" + bin + "\n\"version\" : \"1.0.0-rc.1\",\n\"version\": \"3.0.0\"}",
       std::nullopt},
      {"no quotes", "d/x/y/z/bin", "{" + bin + "\n  \"version\": 1.2.3}", std::nullopt},
      {"no version line", "e/x/y/z/bin", "{" + bin + "\"n\": 1}", std::nullopt},
      // The package must be the one that installed the program.
      {"no bin: a folder that merely holds the tool", "i/x", "{\n  \"name\": \"tools\",\n  \"version\": \"1.0.0\"\n}",
       std::nullopt},
      {"bin maps other programs", "j/x/y", "{\n  \"bin\": {\"other\": \"o.js\"},\n  \"version\": \"1.0.0\"\n}",
       std::nullopt},
      {"bin as one path, installed under the package name", "k/x/y/z",
       "{\n  \"name\": \"tool\",\n  \"bin\": \"cli.js\",\n  \"version\": \"4.1.0\"\n}", "4.1.0"},
      {"bin as one path, scoped package name", "l/x/y/z",
       "{\n  \"name\": \"@acme/tool\",\n  \"bin\": \"cli.js\",\n  \"version\": \"4.2.0\"\n}", "4.2.0"},
      {"bin as one path of another package", "m/x/y/z",
       "{\n  \"name\": \"@acme/tools\",\n  \"bin\": \"cli.js\",\n  \"version\": \"4.3.0\"\n}", std::nullopt},
      {"not JSON", "n/x/y/z/bin", "\"bin\": {\"tool\": \"t\"}\n\"version\": \"1.0.0\"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    // The program always lies at the same depth, <letter>/x/y/z/bin/tool; only the place of
    // package.json varies.
    const fs::path program = root / std::string(1, c.package_folder[0]) / "x/y/z/bin/tool";
    write_program(program, "true");
    write_file(root / c.package_folder / "package.json", c.package);
    fs::create_directories(root / "links");
    const fs::path link = root / "links" / std::string(1, c.package_folder[0]);
    // The program is passed as a link from a folder with no package.json above it within root, so
    // a version can be found only by following the link to the real file first.
    fs::create_symlink(program, link);
    EXPECT_EQ(read_node_package_version(link.string(), "tool"), c.version) << name;
  }
  // A stray package.json nearer the program is passed by on the way to the one that installed it.
  write_program(root / "s/x/y/bin/tool", "true");
  write_file(root / "s/x/y/package.json", "{\n  \"name\": \"stray\",\n  \"version\": \"1.0.0\"\n}");
  write_file(root / "s/package.json", "{" + bin + "\n  \"version\": \"5.0.0\"\n}");
  // The nearer file says 1.0.0 but has no "bin", so the search goes on upwards to 5.0.0.
  EXPECT_EQ(read_node_package_version((root / "s/x/y/bin/tool").string(), "tool"), "5.0.0");
  // Six folders up is too far; a package.json that cannot be read ends the search.
  write_program(root / "f/1/2/3/4/5/bin/tool", "true");
  write_file(root / "f/package.json", "{" + bin + "\n  \"version\": \"9.9.9\"\n}");
  EXPECT_EQ(read_node_package_version((root / "f/1/2/3/4/5/bin/tool").string(), "tool"), std::nullopt);
  write_program(root / "g/x/bin/tool", "true");
  write_file(root / "g/package.json", "{" + bin + "\n  \"version\": \"9.9.9\"\n}");
  // A folder with the name package.json exists but cannot be read as a file. The good file one
  // level higher must then not be used, although it would give 9.9.9.
  fs::create_directories(root / "g/x/package.json");
  EXPECT_EQ(read_node_package_version((root / "g/x/bin/tool").string(), "tool"), std::nullopt);
  EXPECT_EQ(read_node_package_version((root / "missing").string(), "tool"), std::nullopt);
  fs::remove_all(root);
}

// Sets up a folder of small scripts that stand in for the tools, each with a different form of
// answer. Each test decides the PATH they are found through.
class AgentProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.root() / "bin";
    const fs::path packages = home_.root() / "packages";
    write_program(bin_ / "codex", "echo 'codex-cli 0.46.0 (build 20.5)'");
    write_program(bin_ / "gemini", "echo 'Gemini CLI version 0.9.'");
    // The version goes to stderr and the exit code is 3, yet 0.86.1 is still expected.
    write_program(bin_ / "aider", "echo 'aider/0.86.1' >&2; exit 3");
    write_program(packages / "opencode/bin/run", "echo v0.15.2");
    // This package has no "bin" and its version is not a plain one, so the expected 0.15.2 can
    // come only from running the program.
    write_file(packages / "opencode/package.json", R"({"version": "1.0.0-beta.3"})");
    fs::create_symlink(packages / "opencode/bin/run", bin_ / "opencode");
    // Neither the package nor the program's own output yields a plain version, so this tool counts
    // as installed with an unknown version.
    write_program(packages / "amp/bin/run", "echo 'amp 0.0.1751-beta'");
    write_file(packages / "amp/package.json", R"({"version": "0.0.1751-beta"})");
    fs::create_symlink(packages / "amp/bin/run", bin_ / "amp");
    // Succeeds without printing anything: installed, no version.
    write_program(bin_ / "crush", "exit 0");
    // A package.json above the programs' folder that installed none of them.
    write_file(home_.root() / "package.json", "{\n  \"name\": \"workspace\",\n  \"version\": \"1.0.0\"\n}");
    hang_marker_ = home_.root() / "goose.pids";
    // Writes its own process id, then that of a background sleep, and waits for it. The marker
    // thus names both a parent and a child, and the test can tell whether the whole group was
    // ended or only the script.
    write_program(bin_ / "goose", "echo $$ > '" + hang_marker_.string() + "'\nsleep 600 &\necho $! >> '" +
                                      hang_marker_.string() + "'\nwait");
  }

  testing::TempHome home_;
  fs::path bin_;
  fs::path hang_marker_;
};

TEST_F(AgentProbes, EveryToolGetsItsRowInAgentIdOrder) {
  // The peer folder supplies `claude` and bin_ the scripts; the system folders are still needed
  // for commands such as sleep. No `copilot` is provided, for the row of a tool that is not
  // installed.
  ScopedEnv path("PATH", (kPeerBin.string() + ":" + bin_.string() + ":/usr/bin:/bin").c_str());
  // Forcing the probe keeps a result cached by an earlier test in this process from answering.
  const auto rows = detect_agent_versions(true);

  std::vector<std::string> ids;
  for (const auto& info : rows) ids.push_back(info.agent_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"aider", "amp", "claude-code", "codex-cli", "copilot-cli", "crush",
                                           "gemini-cli", "goose", "opencode"}));
  struct Expect { const char* id; bool installed; std::optional<std::string> version; std::optional<fs::path> path; };
  // Read from the installed package, so the expectation follows whatever version npm put there.
  const std::string claude_version =
      nlohmann::json::parse(read_file(kPeerBin / "../@anthropic-ai/claude-code/package.json"))["version"];
  const std::vector<Expect> expected = {
           Expect{"claude-code", true, claude_version, kPeerBin / "claude"},
           Expect{"codex-cli", true, "0.46.0", bin_ / "codex"},
           Expect{"gemini-cli", true, "0.9", bin_ / "gemini"},
           Expect{"aider", true, "0.86.1", bin_ / "aider"},
           Expect{"opencode", true, "0.15.2", bin_ / "opencode"},
           Expect{"amp", true, std::nullopt, bin_ / "amp"},
           Expect{"crush", true, std::nullopt, bin_ / "crush"},
           Expect{"goose", true, std::nullopt, bin_ / "goose"},
           Expect{"copilot-cli", false, std::nullopt, std::nullopt},
  };
  for (const Expect& e : expected) {
    const AgentVersionInfo& info = row(rows, e.id);
    EXPECT_EQ(info.installed, e.installed) << e.id;
    EXPECT_EQ(info.version, e.version) << e.id;
    // The path is the one found through PATH, not the target of a link: opencode is reported in
    // bin_, although the file lies under packages.
    EXPECT_EQ(info.binary_path, e.path ? std::optional<std::string>(e.path->string()) : std::nullopt) << e.id;
    EXPECT_GT(info.detected_at, 0) << e.id;
  }
  // Pins the order of the JSON members and that absent values are written as null. The time is
  // taken from the row itself because it cannot be predicted.
  EXPECT_EQ(to_json(row(rows, "copilot-cli")).dump(),
            R"({"agentId":"copilot-cli","agentName":"Copilot CLI","binaryName":"copilot","installed":false,)"
            R"("version":null,"binaryPath":null,"detectedAt":)" +
                std::to_string(row(rows, "copilot-cli").detected_at) + "}");

  // The hanging tool was killed with everything it started.
  std::ifstream marker(hang_marker_);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; marker >> pid;) pids.push_back(pid);
  // Fewer than two ids would mean the script never got as far as starting its child, and the
  // checks below would prove nothing.
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) {
    // A killed process may take a moment to disappear, so each gets up to 100 x 50 ms, five
    // seconds.
    for (int i = 0; i < 100 && !has_ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(has_ended(pid)) << pid;
  }
}

TEST_F(AgentProbes, AnswersFromTheCacheWithinTheHourUntilARefreshIsForced) {
  ScopedEnv path("PATH", (bin_.string() + ":/usr/bin:/bin").c_str());
  // Replaces the hanging script, so that the probes in this test need not wait for it to be
  // stopped.
  write_program(bin_ / "goose", "echo 'goose 1.0.0'");
  const auto probed = detect_agent_versions(true);
  EXPECT_EQ(row(probed, "codex-cli").version, "0.46.0");

  // One tool changes its version and another disappears after the first probe; the cached answer
  // must show neither.
  write_program(bin_ / "codex", "echo 'codex-cli 0.47.0'");
  fs::remove(bin_ / "crush");
  const auto cached = detect_agent_versions(false);
  ASSERT_EQ(cached.size(), 9u);
  for (std::size_t i = 0; i < cached.size(); ++i) {
    // The whole rows are compared, detectedAt included, so a fresh probe giving the same versions
    // would be noticed once its time differed.
    EXPECT_EQ(to_json(cached[i]), to_json(probed[i])) << cached[i].agent_id;
  }

  const auto refreshed = detect_agent_versions(true);
  EXPECT_EQ(row(refreshed, "codex-cli").version, "0.47.0");
  EXPECT_FALSE(row(refreshed, "crush").installed);
  // Equal times are allowed, as both probes may fall on the same tick of the clock.
  EXPECT_GE(row(refreshed, "codex-cli").detected_at, row(probed, "codex-cli").detected_at);
  // A forced probe also replaces the cached rows, so the next unforced call gives the new version.
  EXPECT_EQ(row(detect_agent_versions(false), "codex-cli").version, "0.47.0");
}

TEST_F(AgentProbes, WithPathUnsetNothingIsLookedUpInTheCurrentFolder) {
  const fs::path local_bin = home_.home() / ".local/bin";
  fs::create_directories(local_bin);
  // The folders searched when PATH is unset, listed at the end of this test, do not include
  // /usr/bin. `which` is therefore linked into one that is.
  fs::create_symlink("/usr/bin/which", local_bin / "which");
  const fs::path seen_path = home_.root() / "claude.path";
  // Records the PATH the tool was started with, for the last check.
  write_program(local_bin / "claude", "echo \"$PATH\" > '" + seen_path.string() + "'\necho 'claude 1.2.3'");
  const fs::path ran_from_here = home_.root() / "ran";
  // These two lie in the folder that becomes the current one and leave a file behind if they are
  // ever run.
  write_program(home_.root() / "codex", "touch '" + ran_from_here.string() + "'\necho /x/codex");
  write_program(home_.root() / "which", "touch '" + ran_from_here.string() + "'\necho /x/which");

  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is set back right after the probe,
  // before any check.
  fs::current_path(home_.root());
  std::vector<AgentVersionInfo> rows;
  {
    // A null value unsets PATH; the block ends before the checks, so that the old value is back by
    // then.
    ScopedEnv path("PATH", nullptr);
    rows = detect_agent_versions(true);
  }
  fs::current_path(previous);

  EXPECT_EQ(row(rows, "claude-code").version, "1.2.3");
  EXPECT_EQ(row(rows, "claude-code").binary_path, (local_bin / "claude").string());
  EXPECT_FALSE(row(rows, "codex-cli").installed);
  EXPECT_FALSE(fs::exists(ran_from_here));
  const std::string h = home_.home().string();
  // The exact list and its order matter: no entry is empty or ".", either of which would mean the
  // current folder.
  EXPECT_EQ(read_file(seen_path), h + "/.bun/bin:" + h + "/.local/bin:" + h + "/.npm-global/bin:" + h +
                                      "/.nvm/current/bin:" + h + "/.cargo/bin:/opt/homebrew/bin:/opt/homebrew/sbin:"
                                      "/usr/local/bin\n");
}

}  // namespace
}  // namespace tessary::commands
