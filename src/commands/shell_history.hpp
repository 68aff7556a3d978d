// Suggestions of snippets from the user's shell history: the command lines typed again and again
// that are not trivial.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "common/result.hpp"

namespace tessary::commands {

inline constexpr std::size_t kMaxHistoryBytes = 32 * 1024 * 1024;  // read from the end of larger files

bool is_trivial(std::string_view command);

// Reads $HISTFILE, ~/.zsh_history or ~/.bash_history and answers at most 50 suggestions.
Result<nlohmann::ordered_json> analyze_shell_history();

}  // namespace tessary::commands
