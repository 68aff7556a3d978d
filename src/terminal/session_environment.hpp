// What a new terminal session starts: which shell, in which folder, under which name, and with
// which environment (terminal identity, locale, and for zsh the integration start-up folder).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::terminal {

// The caller's shell, else the application's SHELL, else "/bin/zsh".
std::string choose_shell(const std::optional<std::string>& requested);

// The caller's folder, else the application's HOME, else "/". Kept as asked, even when missing.
std::string choose_working_directory(const std::optional<std::string>& requested);

// The caller's name, else the shell path's file name, else "shell".
std::string choose_session_name(const std::optional<std::string>& requested, const std::string& shell);

// Whether the shell path names a zsh (a plain suffix test on the whole path).
bool wants_zsh_integration(const std::string& shell);

// "en_US.UTF-8" where that locale is installed, else "C.UTF-8".
std::string default_locale();

// Variables a caller adds to one session's environment (name, value).
using ExtraVariables = std::vector<std::pair<std::string, std::string>>;

// The application's environment with the session's own variables set on top, then the caller's
// `extra` ones. `zdotdir` is the integration folder when the zsh integration was installed for
// this session.
std::vector<std::string> build_session_environment(const std::optional<std::string>& zdotdir,
                                                   const std::string& working_directory,
                                                   const ExtraVariables& extra = {});

// The folder the shell really starts in: the asked one when it is a directory, else the
// session's HOME, else "/".
std::string start_directory(const std::string& requested, const std::vector<std::string>& environment);

}  // namespace tessary::terminal
