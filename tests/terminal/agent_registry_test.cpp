/*
 * Checks how agents are recognised from a command line, from a process name beside its command
 * line, and from environment variables, and how a detected agent is written as JSON. The
 * command-line and environment checks are tables whose rows each run as a separate test. The
 * environment comes in through a lookup function, so these cases neither read nor change the real
 * one.
 */
#include <gtest/gtest.h>

#include <map>

#include "terminal/agent_detect.hpp"
#include "terminal/agent_registry.hpp"

namespace tessary::terminal {
namespace {

// Compares order as well as content, so adding, removing or moving an entry fails here.
TEST(AgentRegistry, NineAgentsInPriorityOrder) {
  std::vector<std::string> ids;
  for (const auto& entry : agent_registry()) ids.emplace_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex-cli", "gemini-cli", "aider", "opencode", "crush",
                                           "amp", "copilot-cli", "goose"}));
}

struct CommandCase {
  const char* line;
  std::optional<std::string> agent;
};

class DetectAgentFromCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DetectAgentFromCommand, MatchesWholeReducedWords) {
  EXPECT_EQ(detect_agent_from_command(GetParam().line), GetParam().agent) << GetParam().line;
}

// The cases expect a word to be cut to what follows its last slash and compared without case:
// /opt/homebrew/bin/CODEX counts as codex, while amplify does not count as amp. With two agents on
// a line the registry's order decides, not the position: "codex exec x && claude -p y" gives
// claude-code.
INSTANTIATE_TEST_SUITE_P(
    Lines, DetectAgentFromCommand,
    ::testing::Values(CommandCase{"claude -p hello", "claude-code"},
                      CommandCase{"/opt/homebrew/bin/CODEX exec 'fix it'", "codex-cli"},
                      CommandCase{"npx @anthropic-ai/claude-code", std::nullopt},
                      CommandCase{"codex exec x && claude -p y", "claude-code"},
                      CommandCase{"", std::nullopt}, CommandCase{"   \t ", std::nullopt},
                      CommandCase{"amplify push", std::nullopt}, CommandCase{"cd /work && amp", "amp"},
                      CommandCase{"/usr/local/bin/", std::nullopt},
                      CommandCase{"node /home/me/.npm/bin/gemini --yolo", "gemini-cli"},
                      CommandCase{"goose\trun", "goose"}, CommandCase{"copilot-cli", std::nullopt}));

// Aider is found by the process name alone, although the command line mentions only python3.
TEST(MatchAgainstRegistry, CommandNameCountsBesideTheWords) {
  const AgentEntry* entry = match_against_registry("/usr/bin/Aider", "python3 -m something");
  // Stops the test here on null, before the next line dereferences the pointer.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id, "aider");
  EXPECT_EQ(match_against_registry("node", "node server.js"), nullptr);
}

// The name becomes part of the test's name, so it must be unique and made of characters that
// GoogleTest accepts there.
struct EnvCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<DetectedAgent> expected;
};

class HostAgentFromEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(HostAgentFromEnv, ReadsTheAgentMarkers) {
  const auto& env = GetParam().env;
  // A variable that is set but empty gives an empty string, and only an absent one gives nullopt;
  // EmptyMarkerCounts depends on the difference.
  auto lookup = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(detect_host_agent_from_env(lookup), GetParam().expected);
}

// An agent found this way has pid 0 and no folder, and its command says what gave it away.
DetectedAgent from_env(const char* id, const char* name, const char* command) {
  return DetectedAgent{id, name, 0, command, std::nullopt};
}

// A set AGENT keeps AI_AGENT from being used even when its value is unknown: vim beside codex-cli
// gives nothing, unless a marker such as CODEX is set too. Markers have an order of their own:
// Crush wins over Claude Code, though it comes later in the registry.
INSTANTIATE_TEST_SUITE_P(
    Environments, HostAgentFromEnv,
    ::testing::Values(
        EnvCase{"Nothing", {}, std::nullopt},
        EnvCase{"AgentByDisplayName", {{"AGENT", "Claude Code"}}, from_env("claude-code", "Claude Code", "env:Claude Code")},
        EnvCase{"AgentIdAnyCase", {{"AGENT", "CLAUDE-CODE"}}, from_env("claude-code", "Claude Code", "env:CLAUDE-CODE")},
        EnvCase{"AiAgentWhenAgentUnset", {{"AI_AGENT", "goose"}}, from_env("goose", "Goose", "env:goose")},
        EnvCase{"UnknownAgentSilencesAiAgent",
                {{"AGENT", "vim"}, {"AI_AGENT", "codex-cli"}, {"CODEX", "1"}},
                from_env("codex-cli", "Codex CLI", "env:CODEX")},
        EnvCase{"UnknownAgentAndNoMarkers", {{"AGENT", "vim"}, {"AI_AGENT", "codex-cli"}}, std::nullopt},
        EnvCase{"EmptyMarkerCounts", {{"CLAUDE_CODE", ""}}, from_env("claude-code", "Claude Code", "env:CLAUDE_CODE")},
        EnvCase{"MarkerOrder", {{"CLAUDE_CODE", "1"}, {"CRUSH", "1"}}, from_env("crush", "Crush", "env:CRUSH")},
        EnvCase{"GooseSession", {{"GOOSE_SESSION_ID", "abc"}}, from_env("goose", "Goose", "env:GOOSE_SESSION_ID")}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(DetectedAgentJson, KeysInContractOrder) {
  DetectedAgent agent{"codex-cli", "Codex CLI", 42, "codex exec", "/work"};
  // Compared as text, because comparing parsed objects could miss a change in key order.
  EXPECT_EQ(to_json(agent).dump(),
            R"({"agentId":"codex-cli","agentName":"Codex CLI","pid":42,"command":"codex exec","cwd":"/work"})");
  agent.cwd.reset();
  EXPECT_EQ(to_json(agent)["cwd"], nullptr);
}

}  // namespace
}  // namespace tessary::terminal
