// This month's Copilot CLI requests and premium requests, counted from the session folders under
// ~/.copilot/session-state. Answered on the blocking pool: a month of sessions can be hundreds of MB.
#pragma once

#include "app/router.hpp"

namespace tessary::commands::copilot_usage {

void bind_copilot_usage_commands(app::Router& router);

}  // namespace tessary::commands::copilot_usage
