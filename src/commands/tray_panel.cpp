/*
 * Opens and hides the tray panel next to its anchor and lists the owner's next scheduled runs.
 * Both ways of hiding stamp a shared time, and the toggle reads it to ignore a request that comes
 * too soon afterwards. When opening, the panel is measured, placed, moved, shown and then focused,
 * and the first failing step ends the sequence.
 */
#include "commands/tray_panel.hpp"

#include <chrono>
#include <cmath>

#include "commands/user_context.hpp"
#include "db/connection.hpp"

namespace tessary::commands {

std::atomic<std::uint64_t> LAST_HIDE_MS{0};

std::uint64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives 0, since a negative count would turn into a huge unsigned
  // number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Centres the panel under the anchor: x 1000 and width 20 with a 300 wide panel give 1000 + 10 -
// 150 = 860. An empty work area means unknown bounds, so the position is returned unadjusted.
Point place_tray_panel(const Anchor& anchor, int panel_width, int panel_height, const Rect& work_area) {
  // std::round rounds halves away from zero.
  int x = static_cast<int>(std::round(anchor.x + anchor.width * 0.5 - panel_width / 2.0));
  int y = static_cast<int>(std::round(anchor.y + kPanelDropPx));
  if (work_area.width <= 0 || work_area.height <= 0) return {x, y};
  const int bottom = work_area.y + work_area.height;
  // A panel that would cross the bottom edge goes above the anchor instead.
  if (y + panel_height > bottom) y = static_cast<int>(std::round(anchor.y)) - kPanelDropPx - panel_height;
  // The outer max wins, so a panel larger than the work area keeps its left and top edges inside
  // and overflows at the right or bottom.
  x = std::max(work_area.x, std::min(x, work_area.x + work_area.width - panel_width));
  y = std::max(work_area.y, std::min(y, bottom - panel_height));
  return {x, y};
}

Status toggle_tray_panel(TrayPanelWindow& window, const Anchor& anchor, const MillisClock& clock) {
  const std::uint64_t now = clock();
  const std::uint64_t last_hide = LAST_HIDE_MS.load(std::memory_order_relaxed);
  // A clock that has stepped back counts as 0 ms elapsed and falls within the guard, where plain
  // unsigned subtraction would wrap to a huge number.
  if ((now > last_hide ? now - last_hide : 0) < kToggleAfterHideGuardMs) return {};
  if (!window.exists()) return fail(kTrayPanelMissingError);
  auto visible = window.is_visible();
  if (!visible) return fail(visible.error());
  if (*visible) {
    if (auto hidden = window.hide(); !hidden) return hidden;
    // The clock is read again so that the guard runs from the end of the hide. A failed hide
    // leaves the old stamp.
    LAST_HIDE_MS.store(clock(), std::memory_order_relaxed);
    return {};
  }
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  auto work_area = window.work_area_at(static_cast<int>(anchor.x), static_cast<int>(anchor.y));
  const Point corner = place_tray_panel(anchor, size->x, size->y, work_area ? *work_area : Rect{});
  if (auto moved = window.move(corner.x, corner.y); !moved) return moved;
  if (auto shown = window.show(); !shown) return shown;
  return window.focus();
}

void hide_tray_panel(TrayPanelWindow& window, const MillisClock& clock) {
  if (!window.exists()) return;
  (void)window.hide();
  // Unlike in the toggle, the time is stamped even when hiding fails; a missing window leaves it
  // untouched.
  LAST_HIDE_MS.store(clock(), std::memory_order_relaxed);
}

Result<std::vector<UpcomingSchedule>> get_upcoming_schedules(std::uint64_t limit) {
  auto owner = get_current_owner_id();  // before the lock: the lookup takes it itself
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto statement = db->prepare(
      "SELECT id, name, next_run_at FROM scheduled_commands\n"
      "         WHERE is_enabled = 1 AND next_run_at IS NOT NULL AND owner_id = ?2\n"
      "         ORDER BY next_run_at ASC\n"
      "         LIMIT ?1");
  if (!statement) return fail(statement.error());
  // The cap is applied before the cast, since a huge limit could turn negative, which SQLite takes
  // as no limit.
  statement->bind(1, static_cast<std::int64_t>(std::min(limit, kMaxUpcomingSchedules)));
  statement->bind(2, std::string_view(*owner));
  std::vector<UpcomingSchedule> out;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    // A row whose columns are not text, text and integer is skipped.
    sqlite3_stmt* row = statement->handle();
    // Types are checked before the values are read, because reading a column may convert it.
    // Skipped rows still count towards LIMIT, so the list can be shorter than asked.
    if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_TEXT ||
        sqlite3_column_type(row, 2) != SQLITE_INTEGER) {
      continue;
    }
    out.push_back({statement->column_text(0), statement->column_text(1), statement->column_int(2)});
  }
  return out;
}

}  // namespace tessary::commands
