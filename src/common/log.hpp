// Logging goes through spdlog. By default the program installs no output, so messages go nowhere;
// tests attach a sink to read them.
#pragma once

#include <spdlog/spdlog.h>

namespace tessary {

// Replaces spdlog's default console logger with one that has no sinks.
void install_silent_logger();

}  // namespace tessary
