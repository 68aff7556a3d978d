// The Claude Code integrations' turn at start-up: refresh the installed schedule server, refresh
// the channel scripts, patch the Telegram plug-in, tidy the channel's tables, in that order.
#pragma once

namespace tessary::app {

// Appends the four steps to the set-up hooks' housekeeping list.
void install_claude_integration_steps();

}  // namespace tessary::app
