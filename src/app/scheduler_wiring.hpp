// Starts the scheduler from the set-up step and stops it at quit: the loop gets the host's event
// sender, and the menu-bar icon state follows the run events.
#pragma once

namespace tessary::app {

// Registers the scheduler's start in the set-up hooks.
void install_scheduler_start();

// Quitting: cancels the runs in progress (recorded "cancelled") and stops the loop.
void stop_scheduler_at_quit();

}  // namespace tessary::app
