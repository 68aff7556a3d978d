// The menu-bar icon on Linux desktops: a StatusNotifierItem on the session bus with its menu
// exported over com.canonical.dbusmenu. The item registers with org.kde.StatusNotifierWatcher
// whenever one appears (at start, later, and again after the watcher restarts); without a
// watcher it simply waits. Pixels, menu texts and click handling belong to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tessary::host {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayItemHandlers {
  // The primary (left) click's release, with the point the tray host reports (often 0, 0).
  std::function<void(int x, int y)> on_activate;
  // The tray host asks for the context menu (right click).
  std::function<void(int x, int y)> on_context_menu;
  // Any event of the menu: opening it, and choosing an item (`item_id` empty for the opening).
  std::function<void(const std::string& item_id)> on_menu_event;
};

struct TrayIconPixels {
  std::vector<std::uint8_t> rgba;  // row by row from the top left
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class StatusNotifierItem {
 public:
  // Object paths on the bus.
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  // Exports the item and its menu on the session bus; main thread. Fails when there is no session
  // bus or the objects cannot be exported.
  static Result<std::unique_ptr<StatusNotifierItem>> create(std::string id, const std::vector<TrayMenuItem>& menu,
                                                           const TrayIconPixels& icon, TrayItemHandlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Replaces the icon and announces NewIcon. Any thread.
  Status set_icon(const TrayIconPixels& icon);
  // The item's bus name (what it registered with the watcher).
  const std::string& bus_name() const;
  // True once a watcher has accepted the registration.
  bool registered() const;

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The IconPixmap form: ARGB32 in network byte order, one pixel after another.
std::vector<std::uint8_t> rgba_to_network_argb(const std::vector<std::uint8_t>& rgba);

}  // namespace tessary::host
