// The command handler installed at start-up until the command router takes its place: it answers
// the main window's own command and refuses every other name.
#pragma once

#include "host/host.hpp"

namespace tessary::app {

std::string unknown_command_text(std::string_view name);

host::CommandHandler make_startup_command_handler(host::Host& host);

}  // namespace tessary::app
