// How a schedule's command (or condition) is started: the user's login shell with "-l -c", the
// working directory with a leading "~" expanded, and the environment of the application plus a
// UTF-8 locale and the schedule's own variables. Waiting and output are left to the run engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_group.hpp"

namespace tessary::scheduler {

// The home directory: $HOME, else the account's; empty when neither is known.
std::string home_directory();

// A leading "~" replaced by the home directory (the rest appended as it stands); anything else,
// or an unknown home, unchanged.
std::string shellexpand(std::string_view path);

// Empty or exactly "~": the home directory; otherwise shellexpand. Relative paths stay relative
// to the application's working directory.
std::string resolve_working_directory(std::string_view working_directory);

// $SHELL, else the account's login shell, else "/bin/sh".
std::string login_shell();

// "en_US.UTF-8" when the system has that locale, else "C.UTF-8".
std::string default_run_locale();

// The application's environment, LANG defaulted to default_run_locale(), then every pair of
// `env_vars` when it is a JSON object whose keys are usable names and whose values are all texts
// (otherwise `env_vars` is ignored as a whole).
std::vector<std::string> run_environment(const std::optional<std::string>& env_vars);

// The login shell running `command`, in the resolved working directory, with run_environment.
process::LaunchSpec login_shell_launch(std::string_view command, std::string_view working_directory,
                                       const std::optional<std::string>& env_vars);

}  // namespace tessary::scheduler
