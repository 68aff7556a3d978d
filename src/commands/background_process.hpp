// Starting a helper program without waiting for it (xdg-open, a package install at start-up): a
// detached thread keeps its process group, drains its output, and reaps it, so no zombie is left.
#pragma once

#include <chrono>
#include <optional>

#include "common/process_group.hpp"
#include "common/result.hpp"

namespace tessary::commands {

// Spawns `spec` and returns once it has started (the error: the system's text). With a time
// limit, a run still going after it is killed with its whole group.
Status start_in_background(const process::LaunchSpec& spec,
                           std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace tessary::commands
