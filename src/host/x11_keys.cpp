/*
 * Maps keyboard code names to X keysyms through a table that is built on the first lookup and only
 * read afterwards. Regular runs of keys are computed from the first keysym of the run, and the
 * rest come from a list.
 */
#include "host/x11_keys.hpp"

#include <X11/XF86keysym.h>

#include <string>
#include <unordered_map>

#include "host/x11_xlib.hpp"

namespace tessary::host {
namespace {

std::unordered_map<std::string, unsigned long> build_keysym_table() {
  std::unordered_map<std::string, unsigned long> table;
  // Letter keysyms follow each other: "KeyC" gives XK_a + 2, which is XK_c. Shift travels in the
  // accelerator's modifiers, so the lower-case keysyms are enough.
  for (char c = 'A'; c <= 'Z'; ++c) table[std::string("Key") + c] = XK_a + (c - 'A');
  for (char c = '0'; c <= '9'; ++c) {
    table[std::string("Digit") + c] = XK_0 + (c - '0');
    // Keypad digits have keysyms of their own, so "Numpad1" and "Digit1" stay different keys.
    table[std::string("Numpad") + c] = XK_KP_0 + (c - '0');
  }
  for (int n = 1; n <= 24; ++n) table["F" + std::to_string(n)] = XK_F1 + (n - 1);
  const std::pair<const char*, unsigned long> named[] = {
      {"Backquote", XK_grave},
      {"Backslash", XK_backslash},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Comma", XK_comma},
      {"Equal", XK_equal},
      {"Minus", XK_minus},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"Quote", XK_apostrophe},
      {"Semicolon", XK_semicolon},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Page_Up},
      {"PageDown", XK_Page_Down},
      {"Insert", XK_Insert},
      {"Delete", XK_Delete},
      {"Backspace", XK_BackSpace},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Space", XK_space},
      {"Escape", XK_Escape},
      {"CapsLock", XK_Caps_Lock},
      {"NumLock", XK_Num_Lock},
      {"ScrollLock", XK_Scroll_Lock},
      {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadSubtract", XK_KP_Subtract},
      {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume},
      {"AudioVolumeMute", XF86XK_AudioMute},
      {"MediaPlay", XF86XK_AudioPlay},
      {"MediaPause", XF86XK_AudioPause},
      {"MediaPlayPause", XF86XK_AudioPlay},
      {"MediaStop", XF86XK_AudioStop},
      {"MediaTrackNext", XF86XK_AudioNext},
      {"MediaTrackPrevious", XF86XK_AudioPrev},
  };
  // MediaPlay and MediaPlayPause share one keysym, so the table cannot be turned round to give a
  // unique name.
  for (const auto& [code, keysym] : named) table[code] = keysym;
  return table;
}

}  // namespace

unsigned long keysym_for_key_code(std::string_view code) {
  // Initialisation of a local static is thread-safe, so first calls may come from several threads
  // at once.
  static const auto table = build_keysym_table();
  const auto found = table.find(std::string(code));
  // Names match exactly, case included: "keyp" gives 0.
  return found == table.end() ? 0 : found->second;
}

}  // namespace tessary::host
