// The application context: the configuration, the permission sets of the windows and the table of
// embedded pages, built once before the event loop on a thread with an 8 MiB stack.
#pragma once

#include <span>

#include "common/result.hpp"
#include "host/app_config.hpp"
#include "host/embedded_files.hpp"
#include "host/permissions.hpp"

namespace tessary::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct AppContext {
  host::AppConfig config;
  host::PermissionTable permissions;
  std::span<const host::EmbeddedFile> assets;
};

// Reads the embedded configuration files; fails with the first problem found.
Result<AppContext> build_app_context(std::span<const host::EmbeddedFile> config_files,
                                     std::span<const host::EmbeddedFile> assets);

// Runs build_app_context on its own thread with an 8 MiB stack and waits for it. A thread that
// cannot start is fatal; a failed build prints one line and exits with status 101.
AppContext build_app_context_on_large_stack();

}  // namespace tessary::app
