// The scheduler's chat assistant: one prompt carried to a locally installed coding agent's
// command-line tool ("claude", "gemini", "copilot" or "codex") and its text brought back. The tool
// runs in a fresh private temporary folder, with a search path of absolute folders only, and its
// whole process group is killed when the time limit passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::commands {

inline constexpr std::int64_t kChatToolLimitSeconds = 120;

// The search path given to the tools: the per-user tool folders of the home directory, the
// usual system-wide folders, then the absolute entries of the application's own PATH.
std::string extended_path();

// The full path of `program` on the extended search path.
Result<std::string> resolve_binary(std::string_view program);

// Runs `program` with `args` (and `stdin_text` on its standard input when `with_stdin`), at most
// `limit_seconds`; answers its standard output.
Result<std::string> run_cli(std::string_view program, const std::vector<std::string>& args, std::string_view label,
                            std::int64_t limit_seconds, bool with_stdin = false, std::string_view stdin_text = {});

Result<std::string> schedule_chat_cli(const std::string& provider, const std::string& prompt);

}  // namespace tessary::commands
