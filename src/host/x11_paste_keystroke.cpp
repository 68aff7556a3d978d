#include "host/x11_paste_keystroke.hpp"

#include <chrono>
#include <thread>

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
      if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
        XTestFakeKeyEvent(display, code, False, CurrentTime);
      }
    }
  }
  XFreeModifiermap(map);
}

Result<PasteChord> X11PasteKeystroke::send(const WindowInfo* target, int hold_ms) {
  const auto chord = target != nullptr && is_terminal_window(*target) ? PasteChord::control_shift_v
                                                                        : PasteChord::control_v;
  std::lock_guard lock(display_->mutex());
  Display* display = display_->get();
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  if (control == 0 || v == 0 || (chord == PasteChord::control_shift_v && shift == 0)) {
    return fail("the keyboard has no key for the paste chord");
  }
  release_held_modifiers();
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  if (chord == PasteChord::control_shift_v) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, v, True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  XTestFakeKeyEvent(display, v, False, CurrentTime);
  if (chord == PasteChord::control_shift_v) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  return chord;
}

}  // namespace tessary::host
