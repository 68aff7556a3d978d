// The application side of updates: the updater's settings from the configuration, the command
// check_update_with_channel, and the main window's two host services, "host:updater.install"
// {rid} (download, signature check, install; events "updater-download" {rid, event, data} with
// event "Started", "Progress" or "Finished") and "host:process.restart" (quits through the exit
// guard and runs the installed program in place of this process).
#pragma once

#include <string>
#include <vector>

#include "host/app_config.hpp"
#include "host/host.hpp"

namespace tessary::app {

class Router;

inline constexpr const char* kUpdaterInstallService = "host:updater.install";
inline constexpr const char* kProcessRestartService = "host:process.restart";
inline constexpr const char* kUpdaterDownloadEvent = "updater-download";

// Reads the update origin, key and version from the configuration (with the loopback-only test
// overrides) and remembers the program's own path and arguments for a restart.
void configure_updates(const host::AppConfig& config, int argc, char** argv);
void bind_updater_commands(Router& router);
void install_update_services(host::Host& host);
// After the event loop has ended: replaces the process with the program when a restart was
// asked for; returns only when none was (or the exec failed).
void restart_if_requested();

}  // namespace tessary::app
