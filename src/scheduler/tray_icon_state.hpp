// The menu-bar icon's state: the three images (idle, running, long-running) made from the
// embedded tray-icon.png, the sets of running and long-running schedule ids as the run events
// tell them, and the state they give (0 idle, 1 running, 2 long-running). The tray that shows the
// image plugs in through set_tray_image_setter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::tray_icon_state {

struct IconImage {
  std::vector<std::uint8_t> rgba;  // row by row from the top left
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct IconBundle {
  std::shared_ptr<const IconImage> idle;
  std::shared_ptr<const IconImage> running;
  std::shared_ptr<const IconImage> long_running;
};

// The embedded picture's bytes.
std::span<const std::uint8_t> embedded_icon_png();

// Decodes the embedded picture and draws the badges. Fatal ("Failed to load tray-icon.png") when
// the picture cannot be decoded.
IconBundle load_icon_bundle();
// The same from any picture; the error is "Failed to load tray-icon.png".
Result<IconBundle> make_icon_bundle(std::span<const std::uint8_t> png);
// The badges drawn onto an image of any size (cut to the image).
IconImage with_running_badge(IconImage image);
IconImage with_long_running_badge(IconImage image);

int on_schedule_started(std::string_view schedule_id);
int on_schedule_finished(std::string_view schedule_id);
int on_schedule_long_running(std::string_view schedule_id);
int compute_state();
std::vector<std::string> current_long_running_ids();
// Empties both sets (tests).
void reset_icon_state();

// Sets the tray's image; the error is the tray's own text.
using TrayImageSetter = std::function<Status(const IconImage& image)>;
// Registered by the tray once it exists; empty: there is no tray.
void set_tray_image_setter(TrayImageSetter setter);
// Puts the image of `state` on the tray, or logs why it could not.
void apply_state(const IconBundle& bundle, int state);

}  // namespace tessary::tray_icon_state
