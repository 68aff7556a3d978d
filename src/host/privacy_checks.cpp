/*
 * Opens a desktop settings program by trying known candidates in order until one starts or a start
 * fails for a reason other than a missing program. Success means only that the process started,
 * not that its window appeared. The two access queries answer true without asking the system.
 */
#include "host/privacy_checks.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessary::host {
namespace {

// Starts argv[0] (looked up on PATH) in its own process group with stdin from /dev/null and
// default signal handling; a detached thread reaps it. Returns the errno of a failed start.
int spawn_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until the spawn call returns.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  // Ignored signals and the blocked mask would otherwise carry over into the new program, so both
  // are reset.
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // Group 0 makes the child leader of a new group, so a signal sent to the host's group, such as
  // Ctrl+C in a terminal, does not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error;
  // Without the wait an exited child would remain a zombie; waiting on the caller's thread would
  // block until the program closes.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return 0;
}

std::vector<std::vector<std::string>> settings_programs(SettingsPane pane) {
  if (pane == SettingsPane::accessibility) {
    return {{"gnome-control-center", "universal-access"},
            {"systemsettings", "kcm_access"},
            {"xfce4-accessibility-settings"},
            {"xfce4-settings-manager"}};
  }
  return {{"gnome-control-center", "privacy"},
          {"systemsettings"},
          {"xfce4-settings-manager"}};
}

}  // namespace

bool accessibility_trusted() { return true; }

bool full_disk_access_granted() { return true; }

Status open_system_settings(SettingsPane pane) {
  for (const auto& program : settings_programs(pane)) {
    const int error = spawn_detached(program);
    if (error == 0) return {};
    // ENOENT moves on to the next candidate; other errors are reported at once.
    if (error != ENOENT) return fail(std::strerror(error));
  }
  return fail("no settings program was found (looked for gnome-control-center, systemsettings "
              "and xfce4-settings-manager)");
}

}  // namespace tessary::host
