/*
 * Answers the permission questions by asking the host layer, and opens the matching settings pane
 * through one shared helper. Nothing is cached, so each call reports the state at that moment.
 */
#include "commands/permissions.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "host/privacy_checks.hpp"

namespace tessary::commands {

bool test_accessibility_permission() {
  spdlog::info("=== Accessibility Permission Check ===");
  spdlog::info("Process ID: {}", static_cast<long>(getpid()));
  std::error_code error;
  // The error_code overload does not throw; when the link cannot be read, an empty path is logged
  // and the check goes on.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  spdlog::info("Executable path: \"{}\"", error ? std::string() : executable.string());
  const bool trusted = host::accessibility_trusted();
  spdlog::info("Synthetic key events allowed: {}", trusted);
  spdlog::info("=== End Permission Check ===");
  return trusted;
}

// Shows no prompt and changes nothing: the answer is the same check as in
// test_accessibility_permission().
bool request_accessibility_permission() {
  // Nothing to ask for: the window system lets every client send key events.
  const bool trusted = host::accessibility_trusted();
  spdlog::info("Accessibility permission request result (raw): {}", trusted ? 1 : 0);
  return trusted;
}

bool test_full_disk_access() { return host::full_disk_access_granted(); }

namespace {

// Both settings commands come through here, so their failures share one message prefix.
Status open_settings(host::SettingsPane pane) {
  if (auto opened = host::open_system_settings(pane); !opened) {
    return fail("Failed to open settings: " + opened.error());
  }
  return {};
}

}  // namespace

Status open_accessibility_settings() { return open_settings(host::SettingsPane::accessibility); }

Status open_full_disk_access_settings() { return open_settings(host::SettingsPane::privacy); }

}  // namespace tessary::commands
