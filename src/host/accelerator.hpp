// Accelerator texts such as "CommandOrControl+Shift+P": parsing them into a set of modifiers and
// one main key named by its keyboard code ("KeyP"). Knows nothing of any window system; the X11
// layer turns the result into key grabs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::host {

enum ModifierBit : std::uint8_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
  kModifierSuper = 8,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // ModifierBit values
  std::string key;             // canonical keyboard code, e.g. "KeyP", "Digit1", "F12", "NumpadAdd"

  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text; the error is the parse error's text (without any command prefix).
// "CommandOrControl" and its short forms mean Control on this platform; "Cmd"/"Super" mean Super.
Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical keyboard code for a key name ("p", "KeyP", "NUM0", "ESC" ...), or "" when the name
// is no key this program knows. Comparison ignores letter case.
std::string canonical_key_code(std::string_view name);

// A readable form such as "Ctrl+Shift+P", for logs and registry errors.
std::string describe_accelerator(const Accelerator& accelerator);

}  // namespace tessary::host
