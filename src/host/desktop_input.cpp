/*
 * Sorts windows by their WM_CLASS strings and picks the keys that paste into them. A remembered
 * WindowInfo goes into paste_chord_for, which tests for XTerm first and then asks
 * is_terminal_window; is_own_window decides separately, from the process id or the class. The
 * functions only read the record they are given and keep nothing between calls.
 */
#include "host/desktop_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace tessary::host {
namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold for non-ASCII bytes.
std::string to_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// WM_CLASS names (lower-cased, instance or class) of terminal emulators.
constexpr std::array<std::string_view, 44> kTerminalClasses = {
    "xterm", "uxterm", "rxvt", "urxvt", "urxvt-unicode", "aterm", "eterm", "mlterm",
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "kgx", "org.gnome.console",
    "ptyxis", "org.gnome.ptyxis", "konsole", "org.kde.konsole", "yakuake", "xfce4-terminal",
    "mate-terminal", "lxterminal", "qterminal", "terminator", "tilix", "com.gexperts.tilix",
    "guake", "tilda", "sakura", "roxterm", "terminology", "alacritty", "kitty", "wezterm",
    "org.wezfurlong.wezterm", "foot", "st", "st-256color", "termite", "cool-retro-term",
    "deepin-terminal", "contour", "ghostty", "com.mitchellh.ghostty", "x-terminal-emulator",
};

}  // namespace

std::string WindowInfo::display_name() const {
  if (!wm_class.empty()) return wm_class;
  if (!instance.empty()) return instance;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%lx", id);
  return buffer;
}

const char* paste_chord_name(PasteChord chord) {
  switch (chord) {
    case PasteChord::control_shift_v:
      return "Ctrl+Shift+V";
    case PasteChord::shift_insert:
      return "Shift+Insert";
    case PasteChord::control_v:
      break;
  }
  return "Ctrl+V";
}

PasteChord paste_chord_for(const WindowInfo* target) {
  if (target == nullptr) return PasteChord::control_v;
  const auto xterm = [](const std::string& name) {
    const auto lower = to_lower(name);
    return lower == "xterm" || lower == "uxterm";
  };
  // Must come before the table lookup, because "xterm" is in the table too and would give
  // Ctrl+Shift+V. Class "XTerm" lower-cases to "xterm" and gets Shift+Insert.
  if (xterm(target->wm_class)) return PasteChord::shift_insert;
  return is_terminal_window(*target) ? PasteChord::control_shift_v : PasteChord::control_v;
}

bool is_terminal_window(const WindowInfo& window) {
  const auto matches = [](const std::string& name) {
    const auto lower = to_lower(name);
    return std::find(kTerminalClasses.begin(), kTerminalClasses.end(), lower) !=
           kTerminalClasses.end();
  };
  return matches(window.wm_class) || matches(window.instance);
}

bool is_own_window(const WindowInfo& window) {
  // A pid that is 0 or different does not settle it; the class and instance are still compared,
  // case-sensitively.
  if (window.pid != 0 && window.pid == static_cast<long>(getpid())) return true;
  return window.wm_class == "Tessary" || window.wm_class == "tessary" ||
         window.instance == "Tessary" || window.instance == "tessary";
}

}  // namespace tessary::host
