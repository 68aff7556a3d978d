/*
 * Spawning happens on the caller's thread so that a failed start can be returned; the wait is then
 * left to a detached thread, whose outcome nobody receives.
 */
#include "commands/background_process.hpp"

#include <memory>
#include <thread>

namespace tessary::commands {

Status start_in_background(const process::LaunchSpec& spec, std::optional<std::chrono::milliseconds> time_limit) {
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) return fail(group.error());
  // The thread's copy keeps the group alive after this function returns.
  auto owned = std::make_shared<process::ProcessGroup>(std::move(*group));
  std::thread([owned, time_limit] {
    process::capture_to_end(*owned, time_limit, 0);
    owned->reap();
  }).detach();
  return {};
}

}  // namespace tessary::commands
