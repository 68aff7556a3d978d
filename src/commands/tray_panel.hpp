// The menu-bar panel's commands: toggling and hiding the "tray-panel" window next to the icon,
// with the 250 ms guard after a hide, its placement in the monitor's work area, and the list of
// upcoming schedules. The window itself is reached through TrayPanelWindow, so the rules are
// tested without a desktop; app/tray.cpp gives the real window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands {

inline constexpr const char* kTrayPanelLabel = "tray-panel";
inline constexpr const char* kTrayPanelMissingError = "tray-panel window not found";
// Clicks that arrive this soon after a hide do not reopen the panel.
inline constexpr std::uint64_t kToggleAfterHideGuardMs = 250;
// The panel's top edge sits this many pixels below the anchor's top.
inline constexpr int kPanelDropPx = 4;
// The most upcoming schedules one call answers.
inline constexpr std::uint64_t kMaxUpcomingSchedules = 500;

// Stamped by every hide of the panel (milliseconds since the epoch).
extern std::atomic<std::uint64_t> LAST_HIDE_MS;

using MillisClock = std::function<std::uint64_t()>;
// The system clock in milliseconds since the epoch (0 before the epoch).
std::uint64_t system_now_ms();

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Where the icon was clicked: the click's point, or the icon's frame (top-left and width).
struct Anchor {
  double x = 0;
  double y = 0;
  double width = 0;
};

// The panel's top-left corner: centred on the anchor and kPanelDropPx below its top, rounding
// halves away from zero; then kept inside the work area, and moved above the anchor when it would
// run past the work area's bottom (a panel at the bottom of the screen).
Point place_tray_panel(const Anchor& anchor, int panel_width, int panel_height, const Rect& work_area);

// What toggling needs of the panel window; every call answers the desktop's error text.
class TrayPanelWindow {
 public:
  virtual ~TrayPanelWindow() = default;
  virtual bool exists() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<Point> outer_size() const = 0;  // width, height in pixels
  virtual Result<Rect> work_area_at(int x, int y) const = 0;
  virtual Status move(int x, int y) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
};

// Shows the panel at the anchor, or hides it when it is shown; does nothing within the guard
// after the last hide.
Status toggle_tray_panel(TrayPanelWindow& window, const Anchor& anchor, const MillisClock& clock = system_now_ms);
// Hides the panel if it exists (a failure to hide is ignored) and stamps the hide.
void hide_tray_panel(TrayPanelWindow& window, const MillisClock& clock = system_now_ms);

struct UpcomingSchedule {
  std::string id;
  std::string name;
  std::int64_t next_run_at = 0;
};

// The current owner's enabled schedules with a next run, soonest first, at most `limit` (capped
// at kMaxUpcomingSchedules). A failure while reading the rows answers that failure.
Result<std::vector<UpcomingSchedule>> get_upcoming_schedules(std::uint64_t limit);

}  // namespace tessary::commands

namespace tessary::models {
template <>
struct RecordTraits<commands::UpcomingSchedule> {
  using R = commands::UpcomingSchedule;
  static constexpr std::string_view name = "UpcomingSchedule";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("nextRunAt", &R::next_run_at));
  }
};
}  // namespace tessary::models
