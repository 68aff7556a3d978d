/*
 * Runs the paste as one blocking sequence on the calling thread, and a reported failure at any
 * step ends it. The target comes from the palette's remembered window, or from the active window
 * once the palette is hidden. A clipboard failure answers a plain error, while later failures go
 * through not_pasted and carry kNotPastedPrefix, which tells the caller that the text is ready on
 * the clipboard.
 */
#include "commands/paste.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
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

  const auto not_pasted = [](const std::string& cause) {
    spdlog::warn("{}; the text stays on the clipboard and no paste is counted", cause);
    return fail(std::string(kNotPastedPrefix) + cause + "; the text is on the clipboard");
  };

  // Hidden before the activation, so the palette is out of the way when the target comes forward
  // and when the active window is looked up below.
  if (context.hide_palette) context.hide_palette();

  if (previous) {
    const auto& timings = context.timings;
    if (auto active = context.focus.activate_and_wait(*previous, timings.activation_polls,
                                                      timings.activation_poll_interval_ms);
        !active) {
      return not_pasted("failed to activate " + previous->display_name() + ": " + active.error());
    }
    spdlog::info("Target app {} is now frontmost", previous->display_name());
  }
  // With the default timings the two pauses add up to 250 ms, and they are spent even when no
  // window was activated.
  pause_ms(context.timings.after_activation_ms);
  spdlog::info("Tessary deactivated, waiting...");
  pause_ms(context.timings.after_deactivation_ms);

  // Without a remembered window the keys go to whichever window is active now; its class still
  // decides the chord. With no window at all there is nothing a keystroke could reach.
  std::optional<host::WindowInfo> target = previous;
  if (!target) {
    if (auto active = context.focus.active_window()) target = *active;
  }
  if (!target) return not_pasted("no window to paste into");
  // Shift+Insert can paste the primary selection instead of the clipboard, so both must hold the
  // text before the key is sent.
  if (host::paste_chord_for(&*target) == host::PasteChord::shift_insert) {
    if (auto primary = context.clipboard.set_primary_text(text); !primary) {
      return not_pasted(target->display_name() + " pastes the primary selection, which could not be set: " +
                        primary.error());
    }
  }
  const auto chord = context.keystroke.send(&*target, context.timings.key_hold_ms);
  if (!chord) return not_pasted("the paste keystroke could not be sent: " + chord.error());
  spdlog::info("{} key down posted", host::paste_chord_name(*chord));
  spdlog::info("{} key up posted", host::paste_chord_name(*chord));
  spdlog::info("Paste keystroke sent");
  return {};
}

}  // namespace tessary::commands
