// Whether the application may end. Closing windows never ends it; the menu's quit item does (it
// sets the user-quit flag first), and so do SIGTERM, SIGINT, SIGHUP and the end of the desktop
// session, which must never be refused (a refusal would block logout and shutdown).
#pragma once

#include <atomic>

namespace tessary::app {

enum class ExitCause {
  kImplicit,    // nothing left to show: refused unless the user chose quit
  kUserQuit,    // the menu's quit item
  kSignal,      // SIGTERM, SIGINT, SIGHUP
  kSessionEnd,  // the desktop session is ending
  kRestart,     // relaunch after an update
};

// Set by the quit item just before it asks to exit; never cleared.
extern std::atomic<bool> USER_QUIT_REQUESTED;

// True when an exit for `cause` goes ahead.
bool exit_allowed(ExitCause cause);

// The menu's quit item: sets the flag and ends the event loop; the process exits with status 0.
void request_user_quit();

}  // namespace tessary::app
