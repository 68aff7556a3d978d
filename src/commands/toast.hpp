// Toasts: small notices that show near the top of the screen for 1.5 s and close themselves, so
// that they outlive the palette that asked for them. This file is the command and its rules (label
// numbering, page address, placement, closing); the native window is the desktop host's and is
// reached through ToastWindows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::commands {

inline constexpr int kToastWidth = 280;   // logical points
inline constexpr int kToastHeight = 60;
inline constexpr int kToastTopOffset = 80;  // physical pixels below the monitor's top edge
inline constexpr int kToastLifetimeMs = 1500;

// Percent-encodes every byte except ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);

// "/toast?message=...&type=..." with both values encoded; the type defaults to "success".
std::string toast_page_address(std::string_view message, std::optional<std::string_view> type);

struct MonitorGeometry {
  int x = 0;  // physical pixels
  int y = 0;
  int width = 0;
};

struct ToastPosition {
  int x = 0;
  int y = 0;
  bool operator==(const ToastPosition&) const = default;
};

// Centred horizontally on the monitor, 80 px below its top; the width is 280 when unknown.
ToastPosition toast_position(const MonitorGeometry& monitor, std::optional<int> outer_width);

// The toast window as the desktop host makes it: "Toast", 280 x 60, undecorated, transparent,
// rounded (12), without shadow, always on top, never focused, created hidden.
class ToastWindows {
 public:
  virtual ~ToastWindows() = default;
  virtual Status build(const std::string& label, const std::string& address) = 0;
  virtual std::optional<MonitorGeometry> current_monitor(const std::string& label) = 0;
  virtual std::optional<int> outer_width(const std::string& label) = 0;
  virtual void move(const std::string& label, ToastPosition position) = 0;
  // Shows the window; `on_shown` runs once it is on screen (on any thread), never when the
  // window is gone before that.
  virtual void show(const std::string& label, std::function<void()> on_shown) = 0;
  // An ordinary close request; may be called from any thread.
  virtual void close(const std::string& label) = 0;
};

// The command `show_toast`: builds, places and shows the toast and closes it 1.5 s after it is on
// screen (a page slow to draw shortens nothing of the message's time).
// `windows` must outlive the toast (it is the host's, which lives as long as the process).
Status show_toast(ToastWindows& windows, std::string_view message,
                  std::optional<std::string_view> toast_type);

}  // namespace tessary::commands
