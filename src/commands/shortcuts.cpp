/*
 * Translates accelerator texts into registrations with the system's shortcut service. Each text is
 * parsed first, and a parse error returns before the service is touched. Registration for either
 * role shares one path and differs only in the handler attached; removal and queries go by
 * accelerator alone, whatever its role. No record of registrations is kept here: the service is
 * asked each time.
 */
#include "commands/shortcuts.hpp"

#include <spdlog/spdlog.h>

#include <utility>

namespace tessary::commands {
namespace {

Result<host::Accelerator> parse_for_command(std::string_view text) {
  auto accelerator = host::parse_accelerator(text);
  if (!accelerator) return fail("Invalid shortcut format: " + accelerator.error());
  return accelerator;
}

}  // namespace

// Only a reference to the service is kept, so it must outlive this object.
ShortcutCommands::ShortcutCommands(host::GlobalShortcuts& shortcuts,
                                   std::function<void()> toggle_palette,
                                   std::function<void()> show_library)
    : shortcuts_(shortcuts),
      toggle_palette_(std::move(toggle_palette)),
      show_library_(std::move(show_library)) {}

// The handler captures its own copy of the action, so it doesn't depend on this object afterwards.
// Acting only on the pressed state keeps the key's release from running the action again, and an
// empty action is skipped.
host::ShortcutHandler ShortcutCommands::handler_for(Role role) const {
  if (role == Role::palette) {
    return [action = toggle_palette_](const host::Accelerator&, host::ShortcutState state) {
      if (state != host::ShortcutState::pressed) return;
      spdlog::info("Palette shortcut triggered!");
      if (action) action();
    };
  }
  return [action = show_library_](const host::Accelerator&, host::ShortcutState state) {
    if (state != host::ShortcutState::pressed) return;
    spdlog::info("Library shortcut triggered!");
    if (action) action();
  };
}

Result<bool> ShortcutCommands::register_for(Role role, std::string_view text) {
  const bool palette = role == Role::palette;
  spdlog::info("Attempting to register {} shortcut: {}", palette ? "palette" : "library", text);
  const auto accelerator = parse_for_command(text);
  if (!accelerator) return fail(accelerator.error());
  // An accelerator already held is released first, so the latest role wins: registering the
  // palette's accelerator for the library hands it over. A different accelerator registered
  // earlier for the same role stays active until it is unregistered.
  if (shortcuts_.is_registered(*accelerator)) {
    spdlog::info("Shortcut already registered, unregistering first");
    if (auto removed = shortcuts_.unregister_shortcut(*accelerator); !removed) {
      return fail(removed.error());
    }
  }
  if (auto registered = shortcuts_.register_shortcut(*accelerator, handler_for(role));
      !registered) {
    return fail("Failed to register shortcut: " + registered.error());
  }
  spdlog::info("{} shortcut registered successfully: {}", palette ? "Palette" : "Library", text);
  return true;
}

Result<bool> ShortcutCommands::register_shortcut(std::string_view accelerator) {
  return register_for(Role::palette, accelerator);
}

Result<bool> ShortcutCommands::register_library_shortcut(std::string_view accelerator) {
  return register_for(Role::library, accelerator);
}

Result<bool> ShortcutCommands::unregister_shortcut(std::string_view text) {
  const auto accelerator = parse_for_command(text);
  if (!accelerator) return fail(accelerator.error());
  if (auto removed = shortcuts_.unregister_shortcut(*accelerator); !removed) {
    return fail("Failed to unregister shortcut: " + removed.error());
  }
  return true;
}

Result<bool> ShortcutCommands::unregister_all_shortcuts() {
  if (auto removed = shortcuts_.unregister_all(); !removed) {
    return fail("Failed to unregister all shortcuts: " + removed.error());
  }
  return true;
}

// Unparsable text is an error, whereas a valid accelerator that isn't registered answers false.
Result<bool> ShortcutCommands::is_shortcut_registered(std::string_view text) {
  const auto accelerator = parse_for_command(text);
  if (!accelerator) return fail(accelerator.error());
  return shortcuts_.is_registered(*accelerator);
}

bool ShortcutCommands::test_shortcut_permission() {
  const auto accelerator = host::parse_accelerator(kPermissionTestAccelerator);
  // An accelerator that can't be parsed can't be tried, so the answer is no.
  if (!accelerator) return false;
  // The user may have chosen this very accelerator; removing it to test would take it away.
  if (shortcuts_.is_registered(*accelerator)) return true;
  // The handler is empty because the registration is dropped on the next statement. That removal
  // runs whether or not registering succeeded, and its result is ignored: only the registration
  // decides the answer.
  const auto registered = shortcuts_.register_shortcut(*accelerator, {});
  (void)shortcuts_.unregister_shortcut(*accelerator);
  if (!registered) {
    spdlog::warn("Shortcut permission test failed: {}", registered.error());
    return false;
  }
  return true;
}

}  // namespace tessary::commands
