// The shortcut commands: registering the palette and library shortcuts from their accelerator
// texts, removing and querying them, and the check that a global shortcut can be registered at
// all. The system side is a host::GlobalShortcuts.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "host/global_shortcuts.hpp"

namespace tessary::commands {

// The accelerator that test_shortcut_permission registers and removes again.
inline constexpr std::string_view kPermissionTestAccelerator = "CommandOrControl+Shift+Alt+F12";

class ShortcutCommands {
 public:
  // `toggle_palette` and `show_library` are the two shortcuts' actions, called on a press.
  ShortcutCommands(host::GlobalShortcuts& shortcuts, std::function<void()> toggle_palette,
                   std::function<void()> show_library);

  Result<bool> register_shortcut(std::string_view accelerator);
  Result<bool> register_library_shortcut(std::string_view accelerator);
  Result<bool> unregister_shortcut(std::string_view accelerator);
  Result<bool> unregister_all_shortcuts();
  Result<bool> is_shortcut_registered(std::string_view accelerator);
  // Whether a global shortcut can be registered; never an error. A shortcut the user already
  // holds under the test accelerator is left in place.
  bool test_shortcut_permission();

 private:
  enum class Role { palette, library };
  Result<bool> register_for(Role role, std::string_view accelerator);
  host::ShortcutHandler handler_for(Role role) const;

  host::GlobalShortcuts& shortcuts_;
  std::function<void()> toggle_palette_;
  std::function<void()> show_library_;
};

}  // namespace tessary::commands
