/*
 * Decides whether an exit goes ahead, and remembers for the rest of the process that the user
 * chose to quit.
 */
#include "app/exit_guard.hpp"

#include <gio/gio.h>

namespace tessary::app {

std::atomic<bool> USER_QUIT_REQUESTED{false};

bool exit_allowed(ExitCause cause) {
  switch (cause) {
    case ExitCause::kImplicit:
      return USER_QUIT_REQUESTED.load(std::memory_order_relaxed);
    case ExitCause::kUserQuit:
      USER_QUIT_REQUESTED.store(true, std::memory_order_relaxed);
      return true;
    case ExitCause::kSignal:
    case ExitCause::kSessionEnd:
    case ExitCause::kRestart:
      return true;
  }
  return false;
}

void request_user_quit() {
  // The check also sets the flag, so it is already up when the quit begins.
  if (!exit_allowed(ExitCause::kUserQuit)) return;
  if (GApplication* application = g_application_get_default()) g_application_quit(application);
}

}  // namespace tessary::app
