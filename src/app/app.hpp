// Start-up and shut-down of the desktop application.
#pragma once

namespace tessary::app {

// Runs the application until it quits; returns the process exit status.
int run(int argc, char** argv);

}  // namespace tessary::app
