// Plugs the command router into the desktop host: the pages' commands reach the router's table,
// with the asynchronous ones on the worker runtime, and the desktop shell (input layer, palette,
// toasts) that the shell's commands work with is built around the host.
#pragma once

namespace tessary::app {

// Registers the router as the host's command handler (through the set-up hooks).
void install_command_router();

}  // namespace tessary::app
