// The command families bound into the router. Each family that lands adds its binder here:
// declared in its own header (src/commands/<family>.hpp), defined in src/commands/<family>.cpp.
#include "app/diff_windows.hpp"
#include "app/router.hpp"
#include "app/shell_commands.hpp"
#include "commands/channel.hpp"
#include "commands/git/git_commands.hpp"
#include "commands/agent_tracker.hpp"
#include "commands/agent_usage.hpp"
#include "commands/byok.hpp"
#include "commands/codex_usage.hpp"
#include "commands/copilot_usage.hpp"
#include "commands/agent_versions.hpp"
#include "commands/buddy.hpp"
#include "commands/claude_bridge.hpp"
#include "app/tray.hpp"
#include "app/updates.hpp"
#include "commands/library_bindings.hpp"
#include "commands/mcp.hpp"
#include "commands/launch_secrets.hpp"
#include "commands/terminal.hpp"
#include "commands/scheduler.hpp"
#include "commands/spec_verification/spec_commands.hpp"

namespace tessary::app {

// Passes the same router to the binder of each family in turn, with no condition on any call. An
// entry in the command table binds nothing by itself: a family whose binder is not called here
// gets no handlers from this function, even though its names can be looked up. The shell, diff
// window, tray panel and updater binders are declared in headers under app/ and are called
// unqualified; the others need the commands:: prefix, and some a nested namespace such as
// commands::byok.
void bind_all_commands(Router& router) {
  commands::bind_library_commands(router);
  bind_shell_commands(router);
  commands::bind_terminal_commands(router);
  commands::bind_scheduler_commands(router);
  commands::bind_git_commands(router);
  bind_diff_window_commands(router);
  commands::byok::bind_byok_commands(router);
  commands::launch_secrets::bind_launch_secret_commands(router);
  commands::bind_agent_tracker_commands(router);
  commands::agent_usage::bind_agent_usage_commands(router);
  commands::codex_usage::bind_codex_usage_commands(router);
  commands::copilot_usage::bind_copilot_usage_commands(router);
  commands::bind_agent_versions_commands(router);
  commands::bind_buddy_commands(router);
  commands::bind_claude_bridge_commands(router);
  commands::bind_mcp_commands(router);
  commands::bind_channel_commands(router);
  bind_tray_panel_commands(router);
  bind_updater_commands(router);
  commands::bind_spec_verification_commands(router);
}

}  // namespace tessary::app
