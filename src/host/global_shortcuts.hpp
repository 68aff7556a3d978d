// System-wide keyboard shortcuts: one handler per shortcut, called on each press and release.
// The commands of the shortcut family work only through this interface.
#pragma once

#include <functional>

#include "common/result.hpp"
#include "host/accelerator.hpp"

namespace tessary::host {

enum class ShortcutState { pressed, released };

using ShortcutHandler = std::function<void(const Accelerator&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the shortcut is already registered, or the system refuses it.
  virtual Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) = 0;
  // Unregistering a shortcut that is not registered succeeds and does nothing.
  virtual Status unregister_shortcut(const Accelerator& accelerator) = 0;
  virtual Status unregister_all() = 0;
  virtual bool is_registered(const Accelerator& accelerator) = 0;
};

}  // namespace tessary::host
