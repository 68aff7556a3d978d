// Detection below a shell, replayed from recorded process tables.
#include <gtest/gtest.h>

#include <map>

#include "terminal/agent_detect.hpp"
#include "terminal/process_table.hpp"

namespace tessary::terminal {
namespace {

// A process table as `ps` printed it once, with the working directories `lsof` would report.
class RecordedProcessTable final : public ProcessTable {
 public:
  RecordedProcessTable(std::string ps_output, std::map<std::uint32_t, std::string> cwds)
      : ps_output_(std::move(ps_output)), cwds_(std::move(cwds)) {}
  std::vector<PsRow> snapshot() const override {
    // Counted so that a test can prove a search used one snapshot, not a fresh table for each
    // generation.
    ++snapshots;
    return parse_ps_output(ps_output_);
  }
  std::optional<std::string> working_directory(std::uint32_t pid) const override {
    // Recorded before the lookup, so a pid without a known directory still counts as asked for.
    cwd_lookups.push_back(pid);
    auto it = cwds_.find(pid);
    if (it == cwds_.end()) return std::nullopt;
    return it->second;
  }
  // Mutable because the overridden methods are const.
  mutable int snapshots = 0;
  mutable std::vector<std::uint32_t> cwd_lookups;

 private:
  std::string ps_output_;
  std::map<std::uint32_t, std::string> cwds_;
};

// The parser drops the first line unseen, so without a header the first row of a case would
// vanish.
constexpr const char* kHeader = "    PID    PPID COMMAND         COMMAND\n";

struct TreeCase {
  const char* name;
  std::string rows;  // below the header
  // Empty means that no agent is expected; the two strings below are then not compared.
  std::optional<std::uint32_t> pid;
  const char* agent_id = "";
  const char* command = "";
};

class DetectBelowShell : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DetectBelowShell, FindsTheFirstAgentByGenerationThenTableOrder) {
  const TreeCase& c = GetParam();
  // The shell is pid 100. Each case that expects an agent gives it pid 500, the one pid with a
  // recorded directory.
  RecordedProcessTable table(kHeader + c.rows, {{500, "/work/project"}});
  auto agent = detect_agent_in_children(100, table);
  EXPECT_EQ(table.snapshots, 1);
  if (!c.pid) {
    EXPECT_FALSE(agent) << agent->agent_id;
    // Looking up a directory is left until an agent is found: no match means no lookup, and a
    // match means exactly one, for the chosen pid.
    EXPECT_TRUE(table.cwd_lookups.empty());
    return;
  }
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->pid, *c.pid);
  EXPECT_EQ(agent->agent_id, c.agent_id);
  EXPECT_EQ(agent->command, c.command);
  EXPECT_EQ(table.cwd_lookups, std::vector<std::uint32_t>{*c.pid});
  EXPECT_EQ(agent->cwd, *c.pid == 500 ? std::optional<std::string>("/work/project") : std::nullopt);
}

// Generations are counted from pid 100. In ThirdGeneration the chain 300, 301, 500 puts aider at
// depth three, where it is found; one more bash in between puts it at four, and the search gives
// up. Nearness wins over table order, as amp (a child) beats claude (a grandchild) listed above
// it. Runs of spaces in arguments shrink to one. A command name ends at its first space, so "my
// claude" leaves "claude" at the front of the arguments. "+100" is read as 100, while "abc", "-5"
// and a lone "501" drop their rows.
INSTANTIATE_TEST_SUITE_P(
    Tables, DetectBelowShell,
    ::testing::Values(
        TreeCase{"DirectChild", "  100     1 zsh  -zsh\n  500   100 claude  claude --resume\n", 500, "claude-code",
                 "claude --resume"},
        TreeCase{"NodeRunsTheAgentScript", "  500   100 node  node /usr/lib/node_modules/bin/claude\n", 500,
                 "claude-code", "node /usr/lib/node_modules/bin/claude"},
        TreeCase{"WrapperScriptSecondGeneration",
                 "  300   100 sh  sh ./run-codex.sh\n  500   300 codex  codex exec   'fix   it'\n", 500, "codex-cli",
                 "codex exec 'fix it'"},
        TreeCase{"ThirdGeneration", "  300   100 make  make\n  301   300 sh  sh -c x\n  500   301 aider  aider\n", 500,
                 "aider", "aider"},
        TreeCase{"FourthGenerationIsTooDeep",
                 "  300   100 make  make\n  301   300 sh  sh\n  302   301 bash  bash\n  500   302 aider  aider\n",
                 std::nullopt},
        TreeCase{"ChildBeatsGrandchild", "  300   100 sh  sh\n  400   300 claude  claude\n  500   100 amp  amp\n", 500,
                 "amp", "amp"},
        TreeCase{"TableOrderBeatsRegistryOrder", "  500   100 goose  goose run\n  501   100 claude  claude\n", 500,
                 "goose", "goose run"},
        TreeCase{"CommandNameWithSpaces", "  500   100 my claude  wrapper --x\n", 500, "claude-code",
                 "claude wrapper --x"},
        TreeCase{"UnrelatedProcessesIgnored", "  500     1 claude  claude\n  501   100 vim  vim notes\n", std::nullopt},
        TreeCase{"MalformedRowsSkipped",
                 "  abc   100 claude  claude\n  -5   100 claude claude\n  501\n  500   +100 crush  crush\n", 500, "crush",
                 "crush"},
        TreeCase{"NoChildren", "  100     1 zsh  -zsh\n", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ParsePsOutput, SkipsTheFirstLineWhateverItHolds) {
  // The first line would parse as a valid row for pid 7, which shows that it is skipped by
  // position and not by content. The second also shows that the carriage return is stripped.
  auto rows = parse_ps_output("  7  1 init  /sbin/init\r\n  8  7 claude  claude -p hi\r\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (PsRow{8, 7, "claude", "claude -p hi"}));
}

TEST(ParsePsOutput, InvalidUtf8BecomesReplacementCharacters) {
  auto rows = parse_ps_output(std::string("h\n 9 1 x\xff  x\xff arg\n"));
  ASSERT_EQ(rows.size(), 1u);
  // The lone 0xFF byte becomes U+FFFD, whose UTF-8 form is EF BF BD, so the name stays valid text.
  EXPECT_EQ(rows[0].command_name, "x\xEF\xBF\xBD");
}

TEST(ParseLsofCwd, FirstUsablePathLine) {
  EXPECT_EQ(parse_lsof_cwd("p123\nfcwd\nn/home/me/project\n"), "/home/me/project");
  // The empty name and the one carrying a readlink error are passed over, and the search goes on
  // to "/srv" instead of stopping at the first n line.
  EXPECT_EQ(parse_lsof_cwd("p1\nn\nn/proc/1/cwd (readlink: Permission denied)\nn/srv\n"), "/srv");
  EXPECT_EQ(parse_lsof_cwd("p1\nn/x (Permission denied)\n"), std::nullopt);
  EXPECT_EQ(parse_lsof_cwd(""), std::nullopt);
}

// The /proc reader and ps describe the same processes the same way.
TEST(ProcFsProcessTable, AgreesWithPsOnThisProcess) {
  auto procfs = ProcFsProcessTable().snapshot();
  auto ps = PsProcessTable().snapshot();
  ASSERT_FALSE(procfs.empty());
  ASSERT_FALSE(ps.empty());
  const auto self = static_cast<std::uint32_t>(::getpid());
  // The two snapshots are taken one after the other and other processes come and go in between, so
  // the comparison is limited to this process, whose row stays the same.
  auto find = [self](const std::vector<PsRow>& rows) {
    for (const auto& row : rows) {
      if (row.pid == self) return row;
    }
    return PsRow{};
  };
  EXPECT_EQ(find(procfs), find(ps));
  EXPECT_EQ(ProcFsProcessTable().working_directory(self), PsProcessTable().working_directory(self));
  // Linux has no /proc entry for pid 0, so this is the failing lookup, and it gives no value
  // instead of an error.
  EXPECT_EQ(ProcFsProcessTable().working_directory(0), std::nullopt);
}

}  // namespace
}  // namespace tessary::terminal
