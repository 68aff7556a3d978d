// Binds the shell's commands in the router: the palette window and focus hand-off, paste, the
// global shortcuts, the permission checks, window styling, toasts and show_library_window. They
// reach the desktop through the installed DesktopShell; before it exists (or in a program without
// a desktop) they answer kNoDesktopShellError, and the permission tests answer as without one.
#pragma once

namespace tessary::app {

class Router;

inline constexpr const char* kNoDesktopShellError = "The desktop shell is not running";

void bind_shell_commands(Router& router);

}  // namespace tessary::app
