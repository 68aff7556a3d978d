/*
 * Wraps the integration steps so that a standard exception becomes a logged warning, and queues
 * them for the housekeeping run; nothing is executed here.
 */
#include "app/integration_wiring.hpp"

#include <exception>

#include "app/setup.hpp"
#include "commands/channel.hpp"
#include "commands/mcp.hpp"
#include "common/log.hpp"

namespace tessary::app {
namespace {

// No step may stop the start, whatever the file system throws at it.
std::function<void()> guarded(const char* name, void (*step)()) {
  // Only the pointer to the name is kept, so it must outlive the closure; string literals do.
  return [name, step] {
    try {
      step();
    } catch (const std::exception& error) {
      spdlog::warn("{} failed: {}", name, error.what());
    }
  };
}

}  // namespace

void install_claude_integration_steps() {
  // Calling this twice would queue each step twice.
  auto& steps = setup_hooks().housekeeping;
  steps.push_back(guarded("auto_sync_mcp_binary", &commands::auto_sync_mcp_binary));
  steps.push_back(guarded("auto_update_channel_scripts", &commands::auto_update_channel_scripts));
  steps.push_back(guarded("patch_telegram_plugin", &commands::patch_telegram_plugin));
  steps.push_back(guarded("cleanup_stale_sessions", &commands::cleanup_stale_sessions));
}

}  // namespace tessary::app
