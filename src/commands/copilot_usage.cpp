/*
 * Binds get_copilot_usage to a handler that takes no input and returns the monthly usage as JSON.
 */
#include "commands/copilot_usage.hpp"

#include "agent_tracker/copilot_cli.hpp"

namespace tessary::commands::copilot_usage {

void bind_copilot_usage_commands(app::Router& router) {
  router.bind("get_copilot_usage",
              [] { return agent_tracker::copilot_cli::to_json(agent_tracker::copilot_cli::get_monthly_usage()); });
}

}  // namespace tessary::commands::copilot_usage
