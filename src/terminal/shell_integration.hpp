// The zsh start-up file that marks prompts and commands with escape sequences (title, working
// directory, prompt/command marks, one record per finished command), and writing it safely into
// the user's home. Which shells get it and the environment that loads it are the pty manager's.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace tessary::terminal {

// The exact text of ".zshenv" in the integration folder.
std::string_view zsh_integration_script();

// HOME/.tessary/shell-integration/zsh
std::filesystem::path zsh_integration_dir(const std::filesystem::path& home);

// Creates the folder chain (the folders of our own 0700) without following a symlink at any of
// our steps, and replaces ".zshenv" through a temporary file and a rename. Returns the folder.
Result<std::filesystem::path> install_zsh_integration(const std::filesystem::path& home);

}  // namespace tessary::terminal
