/*
 * Builds a toast window under a fresh label, places it, shows it and closes it from a timer
 * thread. The label is the only link between these steps, and the window host is used by reference
 * from the detached thread. The timer starts from the host's shown callback, not from the command,
 * which returns without waiting for it.
 */
#include "commands/toast.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

namespace tessary::commands {
namespace {

// Relaxed order is enough, since only distinct numbers matter. fetch_add returns the old value, so
// the first label is "toast-0".
std::atomic<std::uint32_t> g_next_toast_id{0};

bool stays_unencoded(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void close_after_lifetime(ToastWindows& windows, const std::string& label) {
  try {
    // The label is copied because the thread outlives this call; `windows` is only referenced.
    std::thread([&windows, label] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kToastLifetimeMs));
      windows.close(label);
    }).detach();
  } catch (const std::system_error& error) {
    // Without a thread to close it, a toast would stay up for good: close it at once instead.
    spdlog::warn("Failed to start the toast timer: {}", error.what());
    windows.close(label);
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned so that the shift and mask give indexes from 0 to 15. A space
  // (0x20) becomes %20, and a two-byte UTF-8 "é" becomes %C3%A9.
  for (const unsigned char c : text) {
    if (stays_unencoded(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string toast_page_address(std::string_view message, std::optional<std::string_view> type) {
  return "/toast?message=" + percent_encode(message) +
         "&type=" + percent_encode(type.value_or("success"));
}

// A monitor at x 1920 that is 1920 wide, with a 280 wide toast, gives 1920 + (1920 - 280) / 2 =
// 2740.
ToastPosition toast_position(const MonitorGeometry& monitor, std::optional<int> outer_width) {
  const std::int32_t width = outer_width.value_or(kToastWidth);
  // Signed 32-bit division, truncating toward zero.
  return {monitor.x + (monitor.width - width) / 2, monitor.y + kToastTopOffset};
}

Status show_toast(ToastWindows& windows, std::string_view message,
                  std::optional<std::string_view> toast_type) {
  const auto label = "toast-" + std::to_string(g_next_toast_id.fetch_add(1, std::memory_order_relaxed));
  if (auto built = windows.build(label, toast_page_address(message, toast_type)); !built) {
    return fail("Failed to create toast window: " + built.error());
  }
  // The window must exist before its monitor and width can be asked for, and it is moved while
  // still hidden. Without a monitor it is shown where the host put it.
  if (const auto monitor = windows.current_monitor(label)) {
    windows.move(label, toast_position(*monitor, windows.outer_width(label)));
  }
  windows.show(label, [&windows, label] { close_after_lifetime(windows, label); });
  return {};
}

}  // namespace tessary::commands
