/*
 * Fakes a paste chord in three steps: the chord is chosen for the target, pressed on the main
 * thread, and released there after a pause on the calling thread. Both main-thread steps take the
 * display's mutex, but it is free during the pause. The caller gets back the chord that was sent.
 */
#include "host/x11_paste_keystroke.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/x11_main_thread.hpp"
#include "host/x11_xlib.hpp"

namespace tessary::host {

Result<std::unique_ptr<X11PasteKeystroke>> X11PasteKeystroke::open(const std::string& display_name) {
  auto display = X11Display::open(display_name);
  if (!display) return fail(display.error());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension((*display)->get(), &event_base, &error_base, &major, &minor) == 0) {
    return fail("the X server has no XTEST extension");
  }
  return std::unique_ptr<X11PasteKeystroke>(new X11PasteKeystroke(std::move(*display)));
}

void X11PasteKeystroke::release_held_modifiers() {
  Display* display = display_->get();
  char keys[32];
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return;
  for (int modifier = 0; modifier < 8; ++modifier) {
    if (modifier == LockMapIndex) continue;  // Caps Lock is a toggle, not a held key
    for (int slot = 0; slot < map->max_keypermod; ++slot) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + slot];
      // The server's key state is one bit per keycode, 256 in all: keycode 50 is bit 2 of byte 6.
      // Code 0 marks an unused slot.
      if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
        XTestFakeKeyEvent(display, code, False, CurrentTime);
      }
    }
  }
  XFreeModifiermap(map);
}

Result<PasteChord> X11PasteKeystroke::send(const WindowInfo* target, int hold_ms) {
  const auto chord = paste_chord_for(target);
  // Modifiers first, then the key; released in the opposite order.
  std::vector<KeySym> keys;
  if (chord == PasteChord::shift_insert) {
    keys = {XK_Shift_L, XK_Insert};
  } else if (chord == PasteChord::control_shift_v) {
    keys = {XK_Control_L, XK_Shift_L, XK_v};
  } else {
    keys = {XK_Control_L, XK_v};
  }
  // Press and release go to the main thread one by one; the hold between them is spent here.
  auto pressed = answer_on_main_thread<Status>([this, keys, chord]() -> Status {
    std::lock_guard lock(display_->mutex());
    Display* display = display_->get();
    // Every key is checked before the first event is sent, so a missing one fails with nothing
    // pressed.
    for (const KeySym key : keys) {
      if (XKeysymToKeycode(display, key) == 0) {
        return fail(std::string("the keyboard has no key for ") + paste_chord_name(chord));
      }
    }
    // A still held Alt or Super would otherwise join the chord and make it a different one.
    release_held_modifiers();
    for (const KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    // Without the sync, the events could wait in Xlib's output buffer and the hold would not be
    // timed from the press.
    XSync(display, False);
    return {};
  });
  if (!pressed) return fail(pressed.error());
  // On the main thread this would stall the loop for hold_ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  auto released = answer_on_main_thread<Status>([this, keys]() -> Status {
    std::lock_guard lock(display_->mutex());
    Display* display = display_->get();
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    }
    XSync(display, False);
    return {};
  });
  if (!released) return fail(released.error());
  return chord;
}

}  // namespace tessary::host
