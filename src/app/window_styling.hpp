// The window styling commands on GTK, applied to the window of the page that asks. What the
// commands mean here: a panel is sticky on every workspace, kept above and out of the task bar
// and pager; opacity is the window's own (_NET_WM_WINDOW_OPACITY, shown by a compositor); the
// palette style drops the frame and clears the web view's background so the page paints its own
// rounded card (visible as rounded where a compositor gives the window an alpha channel). The
// title-bar button placement has no meaning here and does nothing. Each operation runs on the
// main thread (at once when called there, else queued in call order) and answers before it runs.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "host/host.hpp"

namespace tessary::app {

// The answer when the caller has no window of its own (a C++ caller, not a page).
inline constexpr const char* kNoCallingWindowError = "The calling page has no window";

Status set_panel_style(host::Host& host, const std::string& label);
Status set_window_opacity(host::Host& host, const std::string& label, double opacity);
Status enable_palette_style(host::Host& host, const std::string& label, std::optional<double> corner_radius);
// Frame, close button and resizing back on; the title-bar buttons stay where the frame puts them.
Status enable_rounded_corners(host::Host& host, const std::string& label);
Status enable_modern_window_style(host::Host& host, const std::string& label);
// Shows and raises the window without taking the keyboard focus.
Status show_without_activating(host::Host& host, const std::string& label);

}  // namespace tessary::app
