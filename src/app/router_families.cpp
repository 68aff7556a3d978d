// The command families bound into the router. Each family that lands adds its binder here:
// declared in its own header (src/commands/<family>.hpp), defined in src/commands/<family>.cpp.
#include "app/router.hpp"
#include "app/shell_commands.hpp"
#include "app/tray.hpp"
#include "app/updates.hpp"
#include "commands/library_bindings.hpp"
#include "commands/terminal.hpp"
#include "commands/scheduler.hpp"

namespace tessary::app {

void bind_all_commands(Router& router) {
  commands::bind_library_commands(router);
  bind_shell_commands(router);
  commands::bind_terminal_commands(router);
  commands::bind_scheduler_commands(router);
  bind_tray_panel_commands(router);
  bind_updater_commands(router);
}

}  // namespace tessary::app
