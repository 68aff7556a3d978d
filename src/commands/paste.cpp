#include "commands/paste.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "commands/palette.hpp"

namespace tessary::commands {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

Status paste_to_active_app(PasteContext& context, std::string_view text) {
  spdlog::info("Paste to active app");  // never the text itself
  const auto previous = get_previous_app();
  spdlog::info("Previous app for paste: {}", previous ? previous->display_name() : "none");

  if (auto copied = context.clipboard.set_text(text); !copied) {
    const auto message = "Failed to copy to clipboard: " + copied.error();
    spdlog::error("{}", message);
    return fail(message);
  }
  spdlog::info("Text copied to clipboard");

  if (context.hide_palette) context.hide_palette();

  if (previous) {
    const auto& timings = context.timings;
    if (auto active = context.focus.activate_and_wait(*previous, timings.activation_polls,
                                                      timings.activation_poll_interval_ms);
        !active) {
      const auto message = "Failed to activate " + previous->display_name() + ": " + active.error();
      spdlog::warn("{}; the text stays on the clipboard and no keystroke is sent", message);
      return fail(message);
    }
    spdlog::info("Target app {} is now frontmost", previous->display_name());
  }
  pause_ms(context.timings.after_activation_ms);
  spdlog::info("Tessary deactivated, waiting...");
  pause_ms(context.timings.after_deactivation_ms);

  // Without a remembered window the keys go to whichever window is active now; its class still
  // decides between the editor and the terminal chord.
  std::optional<host::WindowInfo> target = previous;
  if (!target) {
    if (auto active = context.focus.active_window()) target = *active;
  }
  const auto chord = context.keystroke.send(target ? &*target : nullptr, context.timings.key_hold_ms);
  if (!chord) return fail("Failed to send the paste keystroke: " + chord.error());
  spdlog::info("{} key down posted", host::paste_chord_name(*chord));
  spdlog::info("{} key up posted", host::paste_chord_name(*chord));
  spdlog::info("Paste keystroke sent");
  return {};
}

}  // namespace tessary::commands
