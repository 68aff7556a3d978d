/*
 * Settles what a new session runs and what its process sees. The shell and the folder come from
 * the caller, then from the application's environment, then from a constant.
 * build_session_environment gathers the session's own variables in a map, copies the inherited
 * entries the map does not name, and appends the map. start_directory reads HOME back out of that
 * finished list, so it runs after the build and honours a HOME that came in through `extra`.
 */
#include "terminal/session_environment.hpp"

#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "common/utf8.hpp"

extern char** environ;

namespace tessary::terminal {
namespace {

std::optional<std::string> app_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A value that is not valid UTF-8 counts as unset, so choose_shell moves on to its constant.
std::optional<std::string> app_env_unicode(const char* name) {
  auto value = app_env(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// stat() follows symlinks, so a link to a directory passes.
bool is_directory(const std::string& path) {
  struct stat info{};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The user's login shell from the account database, as the inherited SHELL of every session.
std::string login_shell() {
  // getpwuid_r puts the entry's strings in this buffer, so pw_shell is copied out before the
  // buffer goes away.
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_shell != nullptr) {
    std::string shell = found->pw_shell;
    // A shell that is empty, not UTF-8 or not executable is passed over for /bin/sh.
    if (!shell.empty() && is_valid_utf8(shell) && ::access(shell.c_str(), X_OK) == 0) return shell;
  }
  return "/bin/sh";
}

}  // namespace

std::string choose_shell(const std::optional<std::string>& requested) {
  if (requested) return *requested;
  if (auto shell = app_env_unicode("SHELL")) return *shell;
  return "/bin/zsh";
}

std::string choose_working_directory(const std::optional<std::string>& requested) {
  if (requested) return *requested;
  if (auto home = app_env("HOME")) return *home;
  return "/";
}

std::string choose_session_name(const std::optional<std::string>& requested, const std::string& shell) {
  if (requested) return *requested;
  // The last component that names something: "." steps and repeated or trailing slashes are not
  // components; a path that ends in ".." or is only the root has no file name.
  std::string last;
  std::size_t start = 0;
  // "/usr/bin/zsh/" yields "", "usr", "bin", "zsh" and "", which leaves "zsh". The `<=` admits the
  // empty part after a trailing slash; `start` then becomes size() + 1 and ends the loop.
  while (start <= shell.size()) {
    std::size_t end = shell.find('/', start);
    if (end == std::string::npos) end = shell.size();
    std::string part = shell.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "shell";
  return decode_utf8_lossy(last);
}

bool wants_zsh_integration(const std::string& shell) { return shell.size() >= 3 && shell.ends_with("zsh"); }

std::string default_locale() {
  // The locale is probed once, on the first call, and the answer is kept for the life of the
  // process.
  static const std::string locale = [] {
    locale_t probe = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) return std::string("C.UTF-8");
    ::freelocale(probe);
    return std::string("en_US.UTF-8");
  }();
  return locale;
}

std::vector<std::string> build_session_environment(const std::optional<std::string>& zdotdir,
                                                   const std::string& working_directory,
                                                   const ExtraVariables& extra) {
  std::map<std::string, std::string> overrides;
  overrides["SHELL"] = login_shell();
  for (const char* name : {"HOME", "PATH", "USER"}) {
    if (auto value = app_env(name)) overrides[name] = *value;
  }
  overrides["TERM"] = "xterm-256color";
  overrides["COLORTERM"] = "truecolor";
  overrides["TERM_PROGRAM"] = "Tessary";
  // LC_ALL outranks LANG and LC_CTYPE, so the three get one value; otherwise an inherited LC_ALL
  // would win over the LANG chosen here.
  const std::string lang = app_env("LANG").value_or(default_locale());
  overrides["LANG"] = lang;
  overrides["LC_ALL"] = lang;
  overrides["LC_CTYPE"] = lang;
  if (zdotdir) {
    // The integration script turns ZDOTDIR back into this value, so the user's own start-up files
    // still load.
    overrides["TESSARY_ORIG_ZDOTDIR"] = app_env("ZDOTDIR").value_or(app_env("HOME").value_or(working_directory));
    overrides["ZDOTDIR"] = *zdotdir;
  }
  // Running last lets `extra` replace any variable set above; for a repeated name the later pair
  // wins.
  for (const auto& [name, value] : extra) overrides[name] = value;

  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    // Without a '=' find() gives npos and the whole text is taken as the name.
    const std::string name = text.substr(0, text.find('='));
    // Copying this entry too would list the name twice, since the map's value is appended below.
    if (overrides.contains(name)) continue;
    // An application started from one of its own terminals inherits the integration's guard,
    // which would keep the integration from loading in every session it opens.
    if (zdotdir && name == "TESSARY_SHELL_INTEGRATION") continue;
    environment.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
  return environment;
}

std::string start_directory(const std::string& requested, const std::vector<std::string>& environment) {
  if (is_directory(requested)) return requested;
  for (const auto& entry : environment) {
    if (entry.starts_with("HOME=")) {
      // 5 is the length of "HOME=".
      std::string home = entry.substr(5);
      if (is_directory(home)) return home;
    }
  }
  return "/";
}

}  // namespace tessary::terminal
