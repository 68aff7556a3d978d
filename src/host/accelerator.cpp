/*
 * Turns hotkey text into modifier bits plus one canonical key code, and turns such a pair back
 * into readable text. Parsing splits the text at plus signs and, when there are several tokens,
 * tries each one as a modifier before trying it as a key, stopping at the first error. Key names
 * go through one table that is built on first use and only read afterwards. Names are upper-cased
 * before they are compared, so letter case makes no difference.
 */
#include "host/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace tessary::host {
namespace {

std::string to_upper(std::string_view text) {
  std::string out(text);
  // The cast matters: std::toupper is undefined for negative values, which bytes above 127 become
  // where char is signed.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, valid only as long as that text; blank input gives an
// empty view.
std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

struct KeyNames {
  const char* code;
  std::vector<const char*> aliases;  // besides the code itself
};

// Every accepted key name, upper-cased, mapped to its canonical keyboard code.
std::unordered_map<std::string, std::string> build_key_table() {
  std::unordered_map<std::string, std::string> table;
  // Files each code under its own upper-cased name too, so a canonical code looks up to itself. If
  // a name came up twice, emplace would keep the first entry.
  const auto add = [&table](const std::string& code, std::initializer_list<const char*> aliases) {
    table.emplace(to_upper(code), code);
    for (const char* alias : aliases) table.emplace(to_upper(alias), code);
  };
  // The alias points into a temporary string that lives until this whole call ends; add copies it
  // into the table before then.
  for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, {std::string(1, c).c_str()});
  for (char c = '0'; c <= '9'; ++c) {
    add(std::string("Digit") + c, {std::string(1, c).c_str()});
    // "NUM0" leads to "Numpad0" and plain "0" to "Digit0", so the two stay different hotkeys.
    add(std::string("Numpad") + c, {(std::string("NUM") + c).c_str()});
  }
  for (int n = 1; n <= 24; ++n) add("F" + std::to_string(n), {});
  const std::vector<KeyNames> named = {
      {"Backquote", {"`"}},
      {"Backslash", {"\\"}},
      {"BracketLeft", {"["}},
      {"BracketRight", {"]"}},
      {"Comma", {","}},
      {"Equal", {"="}},
      {"Minus", {"-"}},
      {"Period", {"."}},
      {"Slash", {"/"}},
      {"Quote", {"'"}},
      {"Semicolon", {";"}},
      {"ArrowUp", {"UP"}},
      {"ArrowDown", {"DOWN"}},
      {"ArrowLeft", {"LEFT"}},
      {"ArrowRight", {"RIGHT"}},
      {"Home", {}},
      {"End", {}},
      {"PageUp", {}},
      {"PageDown", {}},
      {"Insert", {}},
      {"Delete", {}},
      {"Backspace", {}},
      {"Enter", {}},
      {"Tab", {}},
      {"Space", {}},
      {"Escape", {"ESC"}},
      {"CapsLock", {}},
      {"NumLock", {}},
      {"ScrollLock", {}},
      {"PrintScreen", {}},
      {"Pause", {"PAUSEBREAK"}},
      {"NumpadAdd", {"NUMADD", "NUMPLUS", "NUMPADPLUS"}},
      {"NumpadDecimal", {"NUMDECIMAL"}},
      {"NumpadDivide", {"NUMDIVIDE"}},
      {"NumpadEnter", {"NUMENTER"}},
      {"NumpadEqual", {"NUMEQUAL"}},
      {"NumpadMultiply", {"NUMMULTIPLY"}},
      {"NumpadSubtract", {"NUMSUBTRACT"}},
      {"AudioVolumeUp", {"VOLUMEUP"}},
      {"AudioVolumeDown", {"VOLUMEDOWN"}},
      {"AudioVolumeMute", {"VOLUMEMUTE"}},
      {"MediaPlay", {}},
      {"MediaPause", {}},
      {"MediaPlayPause", {}},
      {"MediaStop", {}},
      {"MediaTrackNext", {}},
      {"MediaTrackPrevious", {"MEDIATRACKPREV"}},
  };
  for (const auto& entry : named) {
    table.emplace(to_upper(entry.code), entry.code);
    for (const char* alias : entry.aliases) table.emplace(to_upper(alias), entry.code);
  }
  return table;
}

const std::unordered_map<std::string, std::string>& key_table() {
  // A function-local static is initialized once, even if several threads make the first call
  // together.
  static const auto table = build_key_table();
  return table;
}

// Expects upper-cased text. Zero means "not a modifier", which is unambiguous because every
// ModifierBit is non-zero.
std::uint8_t modifier_for(const std::string& upper) {
  if (upper == "ALT" || upper == "OPTION") return kModifierAlt;
  if (upper == "CTRL" || upper == "CONTROL") return kModifierControl;
  if (upper == "CMD" || upper == "COMMAND" || upper == "SUPER") return kModifierSuper;
  if (upper == "SHIFT") return kModifierShift;
  // The command-or-control modifier is Control here: Super is the window manager's own key.
  if (upper == "COMMANDORCONTROL" || upper == "COMMANDORCTRL" || upper == "CMDORCTRL" ||
      upper == "CMDORCONTROL") {
    return kModifierControl;
  }
  return 0;
}

std::string unsupported_key(std::string_view token) {
  return "Couldn't recognize \"" + std::string(token) +
         "\" as a valid key for hotkey. If you think this key should work, please tell us which "
         "key it is so that it can be added.";
}

std::string format_error(std::string_view text) {
  return "Invalid hotkey format: \"" + std::string(text) +
         "\", an hotkey should have the modifiers first and only one main key, for example: "
         "\"Shift + Alt + K\"";
}

// Keeps empty pieces so that the parser can report them: "Shift+" gives "Shift" and "". Empty text
// gives one empty token, so the result always has at least one. A plus sign always separates and
// can't name a key itself.
std::vector<std::string_view> split_at_plus(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

}  // namespace

std::string canonical_key_code(std::string_view name) {
  const auto& table = key_table();
  const auto found = table.find(to_upper(name));
  return found == table.end() ? std::string() : found->second;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  const auto tokens = split_at_plus(text);
  Accelerator accelerator;
  if (tokens.size() == 1) {
    // A lone token is a bare key, read exactly as given.
    accelerator.key = canonical_key_code(tokens.front());
    // Empty text and a lone modifier such as "Shift" both end here, since the key table holds no
    // modifier names.
    if (accelerator.key.empty()) return fail(unsupported_key(tokens.front()));
    return accelerator;
  }
  for (const auto raw : tokens) {
    const auto token = trim(raw);
    if (token.empty()) return fail("Found empty token while parsing hotkey: " + std::string(text));
    // Tested before the token is classified, so nothing may follow the main key: "P+Shift" fails
    // here just as "P+K" does.
    if (!accelerator.key.empty()) return fail(format_error(text));
    const auto upper = to_upper(token);
    if (const auto modifier = modifier_for(upper); modifier != 0) {
      accelerator.modifiers |= modifier;
      continue;
    }
    accelerator.key = canonical_key_code(token);
    if (accelerator.key.empty()) return fail(unsupported_key(token));
  }
  // Reached with no key when every token was a modifier, as in "Ctrl+Alt".
  if (accelerator.key.empty()) return fail(format_error(text));
  return accelerator;
}

std::string describe_accelerator(const Accelerator& accelerator) {
  std::string out;
  // This fixed order makes the text independent of how the hotkey was typed: modifiers 3 (Shift 1,
  // Control 2) with "KeyP" give "Ctrl+Shift+P".
  const std::array<std::pair<std::uint8_t, const char*>, 4> names = {{
      {kModifierControl, "Ctrl"},
      {kModifierAlt, "Alt"},
      {kModifierShift, "Shift"},
      {kModifierSuper, "Super"},
  }};
  for (const auto& [bit, name] : names) {
    if ((accelerator.modifiers & bit) != 0) {
      out += name;
      out += '+';
    }
  }
  const auto& key = accelerator.key;
  // The length tests limit shortening to single letters and digits. The short form still parses
  // back to the same code.
  if (key.size() == 4 && key.starts_with("Key")) return out + key.substr(3);
  if (key.size() == 6 && key.starts_with("Digit")) return out + key.substr(5);
  return out + key;
}

}  // namespace tessary::host
