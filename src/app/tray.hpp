// The menu-bar icon of the running application: the StatusNotifierItem with its four-item menu,
// the click rules (a left click toggles the panel unless it follows the last accepted click within
// 500 ms or a menu event within 1000 ms), the panel's focus-loss hide, the image setter of the
// icon state, and the panel commands bound in the router.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "commands/tray_panel.hpp"
#include "host/host.hpp"

namespace tessary::app {

class Router;

inline constexpr std::uint64_t kTrayClickDebounceMs = 500;
inline constexpr std::uint64_t kAfterMenuGuardMs = 1000;

extern std::atomic<std::uint64_t> LAST_TRAY_CLICK;
extern std::atomic<std::uint64_t> LAST_MENU_INTERACTION;

enum class ClickVerdict { kAccepted, kDebounced, kAfterMenu };

// Judges a left-button release at `now_ms`; an accepted click is stamped.
ClickVerdict judge_left_click(std::uint64_t now_ms);
// A menu event or a right click at `now_ms`.
void note_menu_interaction(std::uint64_t now_ms);

// The item ids and texts of the menu, in order.
struct TrayMenuEntry {
  const char* id;
  const char* label;
  bool enabled;
};
inline constexpr TrayMenuEntry kTrayMenu[] = {
    {"show_library", "Open Library", true},
    {"show_palette", "Open Palette", true},
    {"sep", "---", false},
    {"quit", "Quit Tessary", true},
};

// The real panel window of the host.
class HostTrayPanelWindow final : public commands::TrayPanelWindow {
 public:
  explicit HostTrayPanelWindow(host::Host& host) : host_(host) {}
  bool exists() const override;
  Result<bool> is_visible() const override;
  Result<commands::Point> outer_size() const override;
  Result<commands::Rect> work_area_at(int x, int y) const override;
  Status move(int x, int y) override;
  Status show() override;
  Status hide() override;
  Status focus() override;

 private:
  host::Host& host_;
};

// The anchor of a click at (x, y): the point itself, or the pointer's position when the tray host
// sends (0, 0).
commands::Anchor click_anchor(int x, int y);

// Builds the icon, its menu and the panel's focus-loss handler (main thread, once). A failure to
// reach the session bus is answered; the application runs on without an icon.
Status install_tray(host::Host& host);

// Hides the tray panel when it loses the focus (once the panel is built; main thread).
void attach_tray_panel_focus_handler(host::Host& host);

// Binds toggle_tray_panel, hide_tray_panel and get_upcoming_schedules.
void bind_tray_panel_commands(Router& router);

}  // namespace tessary::app
