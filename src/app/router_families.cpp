// The command families bound into the router. Each family that lands adds its binder here:
// declared in its own header (src/commands/<family>.hpp), defined in src/commands/<family>.cpp.
#include "app/router.hpp"
#include "app/shell_commands.hpp"
#include "commands/channel.hpp"
#include "commands/library_bindings.hpp"
#include "commands/mcp.hpp"
#include "commands/terminal.hpp"
#include "commands/scheduler.hpp"

namespace tessary::app {

void bind_all_commands(Router& router) {
  commands::bind_library_commands(router);
  bind_shell_commands(router);
  commands::bind_terminal_commands(router);
  commands::bind_scheduler_commands(router);
  commands::bind_mcp_commands(router);
  commands::bind_channel_commands(router);
}

}  // namespace tessary::app
