/*
 * Shows, hides and resizes the palette window and moves focus between it and the application that
 * was in front. The shortcut's show path stores the active window in g_previous_app before the
 * palette takes focus; the hide paths read it back and request its activation before they hide.
 * g_own_window_forward makes one hide_palette_window() call skip that hand-back. The size is read
 * from the scale setting whenever the palette is built or shown, so a changed setting takes effect
 * at the next showing.
 */
#include "commands/palette.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/clock.hpp"

namespace tessary::commands {
namespace {

constexpr std::uint64_t kToggleDebounceMs = 300;
// Gives the window manager time to act on the activation request while the palette is still up.
constexpr auto kHandBackPause = std::chrono::milliseconds(50);

std::mutex g_previous_mutex;
// Guarded by g_previous_mutex and empty until a window of another program has been saved.
// Restoring focus does not clear it, so a second restore aims at the same window.
std::optional<host::WindowInfo> g_previous_app;

// Set when our own window was brought forward; each appearance of the palette starts without it.
std::atomic<bool> g_own_window_forward{false};

// Only the main thread's shortcut handler touches it.
std::uint64_t g_last_palette_toggle_ms = 0;

PaletteSize current_palette_size(PaletteContext& context) {
  if (!context.read_palette_scale) return palette_size_for_scale(fail("no settings reader"));
  return palette_size_for_scale(context.read_palette_scale());
}

// Builds the palette; whichever path builds it, it hides when it loses focus.
Status build_palette(PaletteContext& context) {
  if (auto built = context.window.build(current_palette_size(context)); !built) return built;
  context.window.hide_on_focus_loss();
  return {};
}

// A failed visibility query counts as not visible, so a toggle then shows the palette instead of
// hiding it.
bool palette_visible(PaletteContext& context) {
  const auto visible = context.window.is_visible();
  return visible && *visible;
}

// Blocks the calling thread for the whole pause, even when no window is remembered or its
// activation fails.
void hand_back_and_pause(PaletteContext& context) {
  restore_previous_app_focus(context.focus);
  std::this_thread::sleep_for(kHandBackPause);
}

}  // namespace

// A failed read and an unknown text such as "huge" both fall through to 600 x 500; the comparison
// is case-sensitive.
PaletteSize palette_size_for_scale(const Result<std::string>& scale) {
  if (scale && *scale == "large") return {800, 660};
  if (scale && *scale == "comfortable") return {700, 580};
  return {600, 500};
}

// Answers a copy, so callers talk to the window manager without holding the mutex.
std::optional<host::WindowInfo> get_previous_app() {
  std::lock_guard lock(g_previous_mutex);
  return g_previous_app;
}

void forget_previous_app_for_testing() {
  std::lock_guard lock(g_previous_mutex);
  g_previous_app.reset();
}

void save_frontmost_app(host::WindowFocus& focus) {
  // Cleared ahead of the early returns, so a flag left from an earlier showing cannot affect this
  // one even when no window gets saved.
  g_own_window_forward = false;
  const auto active = focus.active_window();
  if (!active) {
    spdlog::debug("No frontmost window to remember: {}", active.error());
    return;
  }
  // Keeps the window remembered earlier: storing one of ours would make the later hand-back return
  // focus to this application.
  if (host::is_own_window(*active)) return;
  std::lock_guard lock(g_previous_mutex);
  spdlog::info("Saving previous app: {}", active->display_name());
  g_previous_app = *active;
}

void restore_previous_app_focus(host::WindowFocus& focus) {
  const auto previous = get_previous_app();
  if (!previous) return;
  spdlog::info("Restoring focus to: {}", previous->display_name());
  if (auto restored = focus.request_activation(*previous); !restored) {
    spdlog::warn("Failed to restore focus: {}", restored.error());
    return;
  }
  spdlog::info("Focus restored successfully");
}

// With last_ms at 1000, a press at 1299 is refused and leaves last_ms alone, while one at 1300 is
// accepted and becomes the new last_ms.
bool accept_palette_toggle(std::uint64_t now_ms, std::uint64_t& last_ms) {
  // Unsigned wrap-around: a clock set back gives a huge difference, and the press is accepted.
  if (now_ms - last_ms < kToggleDebounceMs) return false;
  last_ms = now_ms;
  return true;
}

namespace {

void toggle_palette(PaletteContext& context) {
  if (!context.window.exists()) {
    // Must come before the build, which focuses the palette: afterwards the active window would be
    // our own and nothing would be saved.
    save_frontmost_app(context.focus);
    spdlog::info("Creating new palette window");
    if (auto built = build_palette(context); !built) {
      spdlog::error("Failed to create palette window: {}", built.error());
      return;
    }
    spdlog::info("Palette window created");
    return;
  }
  if (palette_visible(context)) {
    spdlog::info("Hiding palette window");
    hand_back_and_pause(context);
    (void)context.window.hide();
    return;
  }
  save_frontmost_app(context.focus);
  spdlog::info("Showing palette window");
  // Size first, then centre, then show: the centred position depends on the size, and doing both
  // while hidden keeps the palette from jumping on screen.
  const auto size = current_palette_size(context);
  (void)context.window.set_inner_size(size.width, size.height);
  (void)context.window.center();
  (void)context.window.show();
  (void)context.window.focus();
}

}  // namespace

void toggle_palette_window_sync(PaletteContext& context) {
  if (!accept_palette_toggle(static_cast<std::uint64_t>(now_ms()), g_last_palette_toggle_ms)) {
    spdlog::info("Palette toggle ignored (debounce)");
    return;
  }
  toggle_palette(context);
  // The quiet time runs from when the toggle took effect: a second press queued behind a slow first
  // build (both handled in one go) is the same double press, not a request to hide.
  g_last_palette_toggle_ms = static_cast<std::uint64_t>(now_ms());
}

Status show_palette_window(PaletteContext& context) {
  if (!context.window.exists()) {
    if (auto built = build_palette(context); !built) {
      return fail("Failed to create palette window: " + built.error());
    }
    return {};
  }
  if (palette_visible(context)) {
    hand_back_and_pause(context);
    return context.window.hide();
  }
  save_frontmost_app(context.focus);
  const auto size = current_palette_size(context);
  (void)context.window.set_inner_size(size.width, size.height);
  (void)context.window.center();
  if (auto shown = context.window.show(); !shown) return shown;
  return context.window.focus();
}

void note_own_window_brought_forward() { g_own_window_forward = true; }

Status hide_palette_window(PaletteContext& context) {
  // The exchange reads and clears the flag in one step, so it spares a single hide; the one after
  // that gives focus back again.
  if (g_own_window_forward.exchange(false)) {
    spdlog::info("Hiding palette without giving focus away: one of our windows was brought forward");
    return hide_palette_window_no_restore(context);
  }
  hand_back_and_pause(context);
  if (!context.window.exists()) return {};
  return context.window.hide();
}

Status hide_palette_window_no_restore(PaletteContext& context) {
  if (!context.window.exists()) return {};
  return context.window.hide();
}

Status resize_palette_window(PaletteContext& context, double width, double height) {
  if (!context.window.exists()) return {};
  if (auto resized = context.window.set_inner_size(width, height); !resized) return resized;
  // The old position no longer centres the new size. A failed resize is answered above and leaves
  // the position untouched.
  return context.window.center();
}

Status preload_palette_window(PaletteContext& context) {
  if (context.window.exists()) return {};
  if (auto built = context.window.build_hidden(current_palette_size(context)); !built) {
    return fail("Failed to create palette window: " + built.error());
  }
  // Needed here as well, because a preloaded window is later shown by paths that do not go through
  // build_palette().
  context.window.hide_on_focus_loss();
  return {};
}

void show_or_create_palette_window(PaletteContext& context) {
  // Cleared directly because this path does not call save_frontmost_app(); the remembered window
  // stays as it was.
  g_own_window_forward = false;
  if (context.window.exists()) {
    const auto size = current_palette_size(context);
    (void)context.window.set_inner_size(size.width, size.height);
    (void)context.window.center();
    (void)context.window.show();
    (void)context.window.focus();
    return;
  }
  spdlog::info("Palette window not found, creating...");
  if (auto built = build_palette(context); !built) {
    spdlog::error("Failed to create palette window: {}", built.error());
    return;
  }
  spdlog::info("Palette window created");
}

}  // namespace tessary::commands
