// Binds the five git views in the router. They run as asynchronous commands, so no git process is
// ever waited for on the GTK main thread. The diff window commands need the desktop and are bound
// with it (app/diff_windows.hpp).
#pragma once

namespace tessary::app {
class Router;
}

namespace tessary::commands {

void bind_git_commands(app::Router& router);

}  // namespace tessary::commands
