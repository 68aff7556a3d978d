// Global shortcuts on X11: a passive key grab on the root window for each shortcut, repeated for
// every combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock) so that the shortcut
// works whatever lock is on. Grabs are made on the main thread (callers on other threads wait for
// it); key events arrive on this object's own connection and are dispatched from the GLib main
// loop it is attached to, i.e. on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/global_shortcuts.hpp"
#include "host/x11_display.hpp"

typedef struct _GSource GSource;

namespace tessary::host {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(const std::string& display_name = {});
  ~X11GlobalShortcuts() override;

  Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override;
  Status unregister_shortcut(const Accelerator& accelerator) override;
  Status unregister_all() override;
  bool is_registered(const Accelerator& accelerator) override;

  // Calls the handlers of the key events that have arrived; returns how many were handled.
  int dispatch_pending();
  // Dispatches key events from the default GLib main context from now on.
  void attach_to_main_context();
  int connection_fd() const;

 private:
  struct Grab {
    Accelerator accelerator;
    unsigned int keycode = 0;
    unsigned int modifier_mask = 0;
    ShortcutHandler handler;
    bool down = false;
  };

  explicit X11GlobalShortcuts(std::unique_ptr<X11Display> display);
  // The X work of register/unregister, on the main thread.
  Status grab_shortcut(const Accelerator& accelerator, ShortcutHandler handler);
  Status ungrab_shortcut(const Accelerator& accelerator);
  void read_modifier_masks();
  unsigned int mask_for(std::uint8_t modifiers) const;
  std::vector<unsigned int> lock_variants() const;
  void ungrab(const Grab& grab);

  std::unique_ptr<X11Display> display_;
  std::mutex mutex_;
  std::vector<Grab> grabs_;
  unsigned int alt_mask_ = 0;
  unsigned int super_mask_ = 0;
  unsigned int num_lock_mask_ = 0;
  unsigned int scroll_lock_mask_ = 0;
  GSource* source_ = nullptr;
};

}  // namespace tessary::host
