// Toast windows on the desktop host: "Toast", 280 x 60, undecorated, transparent, kept above, out
// of the task bar, never taking the focus (so a toast shown after a paste leaves the keyboard
// with the window pasted into). Positions are in physical pixels, as the toast rules give them.
// A toast's page runs its first animation frame only once its window is mapped, so a toast maps
// beyond the screen's edge first and moves into place once its card has begun to fade in: on
// screen it never shows as an empty box or a blank first moment of the fade.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "commands/toast.hpp"
#include "host/host.hpp"
#include "host/window_spec.hpp"

namespace tessary::app {

host::WindowSpec toast_window_spec(const std::string& label, const std::string& address);

class HostToastWindows final : public commands::ToastWindows {
 public:
  explicit HostToastWindows(host::Host& host) : host_(host) {}

  Status build(const std::string& label, const std::string& address) override;
  std::optional<commands::MonitorGeometry> current_monitor(const std::string& label) override;
  std::optional<int> outer_width(const std::string& label) override;
  void move(const std::string& label, commands::ToastPosition position) override;
  void show(const std::string& label, std::function<void()> on_shown) override;
  void close(const std::string& label) override;

 private:
  host::Host& host_;
  // Where each toast not yet shown goes (logical pixels); main thread only.
  std::map<std::string, std::pair<int, int>> places_;
};

}  // namespace tessary::app
