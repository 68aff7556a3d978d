// Which window is in front, and giving focus back, through the window manager's EWMH hints:
// _NET_ACTIVE_WINDOW is read from the root window and requested with a client message. The X calls
// run on the main thread; waits between them stay on the caller's thread.
#pragma once

#include <memory>

#include "host/desktop_input.hpp"
#include "host/x11_display.hpp"

namespace tessary::host {

class X11WindowFocus final : public WindowFocus {
 public:
  static Result<std::unique_ptr<X11WindowFocus>> open(const std::string& display_name = {});

  Result<WindowInfo> active_window() override;
  Status request_activation(const WindowInfo& window) override;
  Status activate_and_wait(const WindowInfo& window, int polls, int interval_ms) override;

 private:
  explicit X11WindowFocus(std::unique_ptr<X11Display> display) : display_(std::move(display)) {}
  Result<unsigned long> read_active_id();
  bool window_exists(unsigned long id);
  WindowInfo describe_window(unsigned long id);
  Status send_activation_message(unsigned long id);

  std::unique_ptr<X11Display> display_;
};

}  // namespace tessary::host
