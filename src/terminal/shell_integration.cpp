/*
 * Holds the zsh start-up text and installs it under the user's home. The install walks down one
 * directory descriptor at a time, so each step is resolved inside the folder just opened and not
 * by a full path that could change meanwhile. The script goes into a uniquely named temporary
 * file, and the rename makes it visible whole: a zsh starting at that moment reads the old text or
 * the new one. Repeating the install is fine, as existing folders are accepted.
 */
#include "terminal/shell_integration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/ids.hpp"

namespace tessary::terminal {
namespace {

// zsh/datetime provides EPOCHSECONDS; without it every duration would read as 0.
constexpr std::string_view kZshenv = R"ZSH(# Tessary shell integration
# Restore original ZDOTDIR so .zprofile/.zshrc/.zlogin load from user's home
ZDOTDIR="${TESSARY_ORIG_ZDOTDIR:-$HOME}"
[[ -f "$ZDOTDIR/.zshenv" ]] && source "$ZDOTDIR/.zshenv"

# Prevent re-loading in nested shells
[[ -n "$TESSARY_SHELL_INTEGRATION" ]] && return
export TESSARY_SHELL_INTEGRATION=1
zmodload zsh/datetime

# Title hook
__tessary_set_title() {
  printf '\e]0;%s\a' "${PWD##*/}"
}

# CWD via OSC 7
__tessary_report_cwd() {
  printf '\e]7;file://%s%s\a' "$HOST" "$PWD"
}

# Command tracking state
typeset -g __tessary_cmd_text=""
typeset -g __tessary_cmd_start=0

# preexec: before command execution
__tessary_preexec() {
  __tessary_cmd_text="$1"
  __tessary_cmd_start=$EPOCHSECONDS
  printf '\e]133;C\a'
}

# precmd: before prompt display
__tessary_precmd() {
  local exit_code=$?
  printf '\e]133;D;%s\a' "$exit_code"
  if [[ -n "$__tessary_cmd_text" ]]; then
    local duration=$(( EPOCHSECONDS - __tessary_cmd_start ))
    printf '\e]9001;%s\x1f%s\x1f%s\x1f%s\a' "$__tessary_cmd_text" "$exit_code" "$duration" "$PWD"
    __tessary_cmd_text=""
  fi
  __tessary_report_cwd
  __tessary_set_title
  printf '\e]133;A\a'
}

precmd_functions+=(__tessary_precmd)
preexec_functions+=(__tessary_preexec)

# Initial CWD + prompt marker
__tessary_report_cwd
printf '\e]133;A\a'
)ZSH";

std::string errno_text(int error) { return std::strerror(error); }

// Opens (creating when missing, 0700) one folder below `parent_fd` without following a symlink.
Result<int> open_or_make_dir(int parent_fd, const char* name) {
  // EEXIST also covers a file or symlink of that name; the openat below then fails on it. An
  // existing folder keeps the mode it has.
  if (::mkdirat(parent_fd, name, 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  return fd;
}

}  // namespace

std::string_view zsh_integration_script() { return kZshenv; }

// These are the same names as the steps in install_zsh_integration, which returns this path, so
// the two must change together.
std::filesystem::path zsh_integration_dir(const std::filesystem::path& home) {
  return home / ".tessary" / "shell-integration" / "zsh";
}

Result<std::filesystem::path> install_zsh_integration(const std::filesystem::path& home) {
  // HOME itself is the user's to arrange (it may legitimately be a symlink); below it, every step
  // is ours and none may be redirected elsewhere.
  int dir_fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(errno_text(errno));
  // One directory descriptor is held at a time: the parent is closed once the child has been
  // opened or has failed, before the error return.
  for (const char* step : {".tessary", "shell-integration", "zsh"}) {
    auto next = open_or_make_dir(dir_fd, step);
    ::close(dir_fd);
    if (!next) return fail(next.error());
    dir_fd = *next;
  }
  const std::string temp_name = ".zshenv." + new_uuid_v4() + ".tmp";
  int file_fd = ::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file_fd < 0) {
    // Saved first because close() may overwrite errno.
    int error = errno;
    ::close(dir_fd);
    return fail(errno_text(error));
  }
  std::string_view rest = kZshenv;
  int error = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(file_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    // A short write is normal; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close() can report a late write error. An earlier error is kept, since it came first.
  if (::close(file_fd) != 0 && error == 0) error = errno;
  // rename() replaces a ".zshenv" symlink itself rather than writing through it.
  if (error == 0 && ::renameat(dir_fd, temp_name.c_str(), dir_fd, ".zshenv") != 0) error = errno;
  // Whichever step failed, the temporary file does not stay behind.
  if (error != 0) ::unlinkat(dir_fd, temp_name.c_str(), 0);
  ::close(dir_fd);
  if (error != 0) return fail(errno_text(error));
  return zsh_integration_dir(home);
}

}  // namespace tessary::terminal
