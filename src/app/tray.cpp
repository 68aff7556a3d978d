/*
 * Puts the application's icon in the tray and turns its clicks and menu choices into window
 * actions. install_tray wires the callbacks: a left click passes judge_left_click and, when
 * accepted, is posted to the main thread, where the panel is toggled through HostTrayPanelWindow,
 * while a menu choice opens a window or asks to quit. Two atomic time stamps, one for the last
 * accepted click and one for the last menu use, carry the state between callbacks. Pages reach the
 * same toggle through the router, and a focus handler hides the panel when another window takes
 * the focus.
 */
#include "app/tray.hpp"

#include <memory>

#include "app/desktop_shell.hpp"
#include "app/exit_guard.hpp"
#include "app/main_window.hpp"
#include "app/startup_windows.hpp"
#include "app/router.hpp"
#include "common/log.hpp"
#include "host/main_thread.hpp"
#include "host/screen_geometry.hpp"
#include "host/status_notifier_item.hpp"
#include "scheduler/tray_icon_state.hpp"

namespace tessary::app {

// Both stamps are in milliseconds and start at 0, which lies so far back that the first click is
// not held up.
std::atomic<std::uint64_t> LAST_TRAY_CLICK{0};
std::atomic<std::uint64_t> LAST_MENU_INTERACTION{0};

// The debounce is tested first, so a click that breaks both rules is reported as kDebounced. With
// an accepted click at 10000, one at 10400 is refused and one at 10500 passes, since the
// difference must be below 500 to refuse.
ClickVerdict judge_left_click(std::uint64_t now_ms) {
  // Unsigned differences: a clock set back since the stamp gives a huge difference and accepts.
  if (now_ms - LAST_TRAY_CLICK.load(std::memory_order_relaxed) < kTrayClickDebounceMs) return ClickVerdict::kDebounced;
  if (now_ms - LAST_MENU_INTERACTION.load(std::memory_order_relaxed) < kAfterMenuGuardMs) {
    return ClickVerdict::kAfterMenu;
  }
  // Refused clicks leave the stamp alone; otherwise a run of quick clicks would keep pushing the
  // end of the debounce further away.
  LAST_TRAY_CLICK.store(now_ms, std::memory_order_relaxed);
  return ClickVerdict::kAccepted;
}

void note_menu_interaction(std::uint64_t now_ms) { LAST_MENU_INTERACTION.store(now_ms, std::memory_order_relaxed); }

// Each method forwards to the host under the fixed panel label, so the object holds no window
// state and can be made afresh for every toggle.
bool HostTrayPanelWindow::exists() const { return host_.has_window(commands::kTrayPanelLabel); }
Result<bool> HostTrayPanelWindow::is_visible() const { return host_.is_visible(commands::kTrayPanelLabel); }
Result<commands::Point> HostTrayPanelWindow::outer_size() const {
  auto size = host_.outer_size(commands::kTrayPanelLabel);
  if (!size) return fail(size.error());
  return commands::Point{size->first, size->second};
}
Result<commands::Rect> HostTrayPanelWindow::work_area_at(int x, int y) const {
  auto area = host::work_area_at(x, y);
  if (!area) return fail(area.error());
  return commands::Rect{area->x, area->y, area->width, area->height};
}
Status HostTrayPanelWindow::move(int x, int y) { return host_.move(commands::kTrayPanelLabel, x, y); }
Status HostTrayPanelWindow::show() { return host_.show(commands::kTrayPanelLabel); }
Status HostTrayPanelWindow::hide() { return host_.hide(commands::kTrayPanelLabel); }
Status HostTrayPanelWindow::focus() { return host_.focus(commands::kTrayPanelLabel); }

commands::Anchor click_anchor(int x, int y) {
  if (x == 0 && y == 0) {
    // The pointer is read at the time of the call, so this has to run while the click is still
    // recent.
    auto [px, py] = host::pointer_position();
    return {static_cast<double>(px), static_cast<double>(py), 0};
  }
  return {static_cast<double>(x), static_cast<double>(y), 0};
}

namespace {

host::TrayIconPixels to_pixels(const tray_icon_state::IconImage& image) {
  return {image.rgba, image.width, image.height};
}

// Acts on a menu choice by its id from kTrayMenu. An id added there needs a branch here, or it is
// only logged.
void on_menu_event(host::Host& host, const std::string& item_id) {
  // Stamped before the empty id is sorted out, so that merely opening the menu also holds off a
  // left click for the guard time.
  note_menu_interaction(commands::system_now_ms());
  if (item_id.empty()) return;  // the menu opening
  spdlog::info("Tray menu event: \"{}\"", item_id);
  if (item_id == "show_library") {
    show_or_create_main_window(host);
  } else if (item_id == "show_palette") {
    // Without a desktop shell there is no palette state to work with, and the choice does nothing.
    if (DesktopShell* shell = desktop_shell()) commands::show_or_create_palette_window(shell->palette());
  } else if (item_id == "quit") {
    spdlog::info("User requested quit from tray menu");
    request_user_quit();
  } else {
    spdlog::info("Unknown menu event id: {}", item_id);
  }
}

void on_left_click(host::Host& host, int x, int y) {
  switch (judge_left_click(commands::system_now_ms())) {
    case ClickVerdict::kDebounced:
      spdlog::info("Tray click ignored (debounce)");
      return;
    case ClickVerdict::kAfterMenu:
      spdlog::info("Tray click ignored (recent menu interaction)");
      return;
    case ClickVerdict::kAccepted:
      break;
  }
  spdlog::info("Tray left click detected, toggling tray panel");
  // Fixed before the work is posted: the pointer may have moved by the time the main thread gets
  // to it.
  const commands::Anchor anchor = click_anchor(x, y);
  // Not waited for; an error goes nowhere.
  host::post_to_main([&host, anchor] {
    // Has to come before the toggle, because the panel starts hidden and may still be waiting to
    // be built.
    build_waiting_windows();  // a click before the main page has loaded
    HostTrayPanelWindow window(host);
    (void)commands::toggle_tray_panel(window, anchor);
  });
}

}  // namespace

// The handlers keep a reference to `host`, which therefore must outlive the icon.
Status install_tray(host::Host& host) {
  std::vector<host::TrayMenuItem> menu;
  for (const TrayMenuEntry& entry : kTrayMenu) menu.push_back({entry.id, entry.label, entry.enabled});
  const tray_icon_state::IconBundle bundle = tray_icon_state::load_icon_bundle();
  host::TrayItemHandlers handlers;
  handlers.on_activate = [&host](int x, int y) { on_left_click(host, x, y); };
  handlers.on_context_menu = [](int, int) {
    spdlog::debug("Right click - menu opening");
    note_menu_interaction(commands::system_now_ms());
  };
  handlers.on_menu_event = [&host](const std::string& id) { on_menu_event(host, id); };
  auto item = host::StatusNotifierItem::create("tessary", menu, to_pixels(*bundle.idle), std::move(handlers));
  // Leaves before the image setter is registered, so that no setter refers to an icon that was not
  // made.
  if (!item) return fail(item.error());
  // The icon lives until the process ends.
  std::shared_ptr<host::StatusNotifierItem> shared(std::move(*item));
  tray_icon_state::set_tray_image_setter(
      [shared](const tray_icon_state::IconImage& image) { return shared->set_icon(to_pixels(image)); });
  // A second owner beside the setter's own copy: replacing the setter later does not destroy the
  // icon.
  static std::shared_ptr<host::StatusNotifierItem> kept;
  kept = shared;

  attach_tray_panel_focus_handler(host);
  return {};
}

// Does nothing while the panel does not exist, so a panel built later needs another call after it
// is built.
void attach_tray_panel_focus_handler(host::Host& host) {
  if (!host.has_window(commands::kTrayPanelLabel)) return;
  host.set_focus_handler(commands::kTrayPanelLabel, [&host](bool focused) {
    if (focused) return;
    (void)host.hide(commands::kTrayPanelLabel);
    // Stamped on every loss of focus, whatever the hide answered.
    commands::LAST_HIDE_MS.store(commands::system_now_ms(), std::memory_order_relaxed);
  });
}

void bind_tray_panel_commands(Router& router) {
  router.bind("toggle_tray_panel", [](double anchor_x, double anchor_y, double anchor_w) -> Status {
    DesktopShell* shell = desktop_shell();
    if (shell == nullptr) return fail(commands::kTrayPanelMissingError);
    // Waits for the main thread, unlike the tray click, so the page receives the toggle's own
    // error.
    return host::call_on_main([&shell, anchor_x, anchor_y, anchor_w]() -> Status {
      build_waiting_windows();  // a click before the main page has loaded
      HostTrayPanelWindow window(shell->host());
      return commands::toggle_tray_panel(window, {anchor_x, anchor_y, anchor_w});
    });
  });
  router.bind("hide_tray_panel", [] {
    DesktopShell* shell = desktop_shell();
    if (shell == nullptr) return;
    host::call_on_main([shell] {
      HostTrayPanelWindow window(shell->host());
      commands::hide_tray_panel(window);
    });
  });
  router.bind("get_upcoming_schedules", [](std::uint64_t limit) { return commands::get_upcoming_schedules(limit); });
}

}  // namespace tessary::app
