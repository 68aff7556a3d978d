/*
 * Turns a schedule's command, directory and variables into a LaunchSpec, which login_shell_launch
 * fills in without starting anything. The shell and the home directory are looked up the same way:
 * a non-empty environment variable first, then the account entry. Malformed variables never stop a
 * launch; the run then gets the application's environment with LANG set.
 */
#include "scheduler/run_launch.hpp"

#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace tessary::scheduler {
namespace {

// The texts of the returned entry lie inside `buffer`, so the caller must keep the buffer alive
// and unchanged while it reads them. A user without an entry makes the call succeed with `found`
// null, hence both tests.
std::optional<passwd> account_entry(std::string& buffer) {
  passwd entry{};
  passwd* found = nullptr;
  buffer.assign(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry;
}

// An environment entry is one NAME=value C string: a "=" in the name would end the name early, and
// a NUL would cut the entry short.
bool is_usable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::string buffer;
  if (auto entry = account_entry(buffer); entry && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

std::string shellexpand(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  std::string home = home_directory();
  if (home.empty()) return std::string(path);
  return home + std::string(path.substr(1));
}

std::string resolve_working_directory(std::string_view working_directory) {
  if (working_directory.empty() || working_directory == "~") return home_directory();
  return shellexpand(working_directory);
}

std::string login_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
  std::string buffer;
  if (auto entry = account_entry(buffer); entry && entry->pw_shell != nullptr && *entry->pw_shell != '\0') {
    return entry->pw_shell;
  }
  return "/bin/sh";
}

std::string default_run_locale() {
  // Probed once per process, on the first call; the probe locale is freed at once and the
  // process's own locale stays as it is.
  static const std::string locale = [] {
    if (locale_t probe = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr))) {
      ::freelocale(probe);
      return std::string("en_US.UTF-8");
    }
    return std::string("C.UTF-8");
  }();
  return locale;
}

std::vector<std::string> run_environment(const std::optional<std::string>& env_vars) {
  std::vector<std::string> environment = process::current_environment();
  const char* lang = std::getenv("LANG");
  process::set_environment_value(environment, "LANG", lang != nullptr && *lang != '\0' ? lang : default_run_locale());
  if (!env_vars) return environment;
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  const auto parsed = nlohmann::json::parse(*env_vars, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return environment;
  // All pairs are checked before the first one is set, so {"A":"1","B":2} leaves A unset too.
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string() || !is_usable_name(name) ||
        value.get_ref<const std::string&>().find('\0') != std::string::npos) {
      return environment;
    }
  }
  for (const auto& [name, value] : parsed.items()) {
    process::set_environment_value(environment, name, value.get_ref<const std::string&>());
  }
  return environment;
}

process::LaunchSpec login_shell_launch(std::string_view command, std::string_view working_directory,
                                       const std::optional<std::string>& env_vars) {
  process::LaunchSpec spec;
  spec.program = login_shell();
  // The whole command is one argument, so the shell itself does the splitting, quoting and
  // expansion.
  spec.args = {"-l", "-c", std::string(command)};
  spec.environment = run_environment(env_vars);
  spec.working_directory = resolve_working_directory(working_directory);
  return spec;
}

}  // namespace tessary::scheduler
