// Accelerator texts: the grammar, the key table and the exact parse-error texts.
#include "host/accelerator.hpp"

#include <gtest/gtest.h>

#include "host/x11_keys.hpp"

namespace tessary::host {
namespace {

struct ParseCase {
  std::string text;
  // The expected set of modifier bits, 0 when the text has none.
  std::uint8_t modifiers;
  std::string key;
};

class AcceleratorParses : public ::testing::TestWithParam<ParseCase> {};

// A parse error ends the test before the result is read, and the error text is printed as the
// reason.
TEST_P(AcceleratorParses, ToModifiersAndKey) {
  const auto& c = GetParam();
  const auto parsed = parse_accelerator(c.text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
  EXPECT_EQ(parsed->key, c.key) << c.text;
}

constexpr std::uint8_t kCtrlShift = kModifierControl | kModifierShift;

// Letter case and spaces around "+" don't matter, and a repeated modifier counts once, so
// Control+Control+P has just the Control bit. "Command" and "cmd" mean Super, while the spellings
// with "Or" mean Control. A key without modifiers is valid too.
INSTANTIATE_TEST_SUITE_P(
    Grammar, AcceleratorParses,
    ::testing::Values(
        ParseCase{"CommandOrControl+Shift+P", kCtrlShift, "KeyP"},
        ParseCase{"ctrl + shift + p", kCtrlShift, "KeyP"},
        ParseCase{"CmdOrCtrl+Shift+KeyP", kCtrlShift, "KeyP"},
        ParseCase{"CommandOrCtrl+shift+p", kCtrlShift, "KeyP"},
        ParseCase{"CMDORCONTROL+SHIFT+P", kCtrlShift, "KeyP"},
        ParseCase{"Control+Control+P", kModifierControl, "KeyP"},
        ParseCase{"cmd + shift + p", kModifierSuper | kModifierShift, "KeyP"},
        ParseCase{"Super+Shift+P", kModifierSuper | kModifierShift, "KeyP"},
        ParseCase{"Command+P", kModifierSuper, "KeyP"},
        ParseCase{"Option+Space", kModifierAlt, "Space"},
        ParseCase{"Alt+F4", kModifierAlt, "F4"},
        ParseCase{"CommandOrControl+Shift+Alt+F12",
                  kModifierControl | kModifierShift | kModifierAlt, "F12"},
        ParseCase{"P", 0, "KeyP"},
        ParseCase{"f24", 0, "F24"},
        ParseCase{"Ctrl+=", kModifierControl, "Equal"}));

// A key name as a user may write it, and the code it must turn into.
struct KeyCase {
  std::string name;
  std::string code;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, NameMapsToCodeWithAKeysym) {
  const auto& c = GetParam();
  EXPECT_EQ(canonical_key_code(c.name), c.code) << c.name;
  // The code is looked up as well as the name, so a key that parses but has no keysym fails here.
  EXPECT_NE(keysym_for_key_code(c.code), 0u) << c.code;
  // Runs the same name through the full parser, which must agree with the direct lookup.
  const auto parsed = parse_accelerator("Ctrl+" + c.name);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->key, c.code);
}

// Several names may share one code: NUMPLUS, NumpadPlus and NUMADD all give NumpadAdd. Digits of
// the main row and the number pad stay apart, so "7" is Digit7 but NUM5 is Numpad5.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        KeyCase{"a", "KeyA"}, KeyCase{"KeyZ", "KeyZ"}, KeyCase{"7", "Digit7"},
        KeyCase{"digit0", "Digit0"}, KeyCase{"F1", "F1"}, KeyCase{"F13", "F13"},
        KeyCase{"`", "Backquote"}, KeyCase{"Backquote", "Backquote"}, KeyCase{"\\", "Backslash"},
        KeyCase{"[", "BracketLeft"}, KeyCase{"]", "BracketRight"}, KeyCase{",", "Comma"},
        KeyCase{"=", "Equal"}, KeyCase{"-", "Minus"}, KeyCase{".", "Period"},
        KeyCase{"/", "Slash"}, KeyCase{"'", "Quote"}, KeyCase{";", "Semicolon"},
        KeyCase{"UP", "ArrowUp"}, KeyCase{"arrowleft", "ArrowLeft"}, KeyCase{"Home", "Home"},
        KeyCase{"PageDown", "PageDown"}, KeyCase{"Backspace", "Backspace"},
        KeyCase{"Enter", "Enter"}, KeyCase{"Tab", "Tab"}, KeyCase{"space", "Space"},
        KeyCase{"ESC", "Escape"}, KeyCase{"Escape", "Escape"}, KeyCase{"CapsLock", "CapsLock"},
        KeyCase{"NumLock", "NumLock"}, KeyCase{"ScrollLock", "ScrollLock"},
        KeyCase{"PrintScreen", "PrintScreen"}, KeyCase{"PAUSEBREAK", "Pause"},
        KeyCase{"NUM5", "Numpad5"}, KeyCase{"Numpad0", "Numpad0"}, KeyCase{"NUMPLUS", "NumpadAdd"},
        KeyCase{"NumpadPlus", "NumpadAdd"}, KeyCase{"NUMADD", "NumpadAdd"},
        KeyCase{"NUMDECIMAL", "NumpadDecimal"}, KeyCase{"NumpadDivide", "NumpadDivide"},
        KeyCase{"NUMENTER", "NumpadEnter"}, KeyCase{"NUMEQUAL", "NumpadEqual"},
        KeyCase{"NUMMULTIPLY", "NumpadMultiply"}, KeyCase{"NumpadSubtract", "NumpadSubtract"},
        KeyCase{"VOLUMEUP", "AudioVolumeUp"}, KeyCase{"AudioVolumeMute", "AudioVolumeMute"},
        KeyCase{"MediaPlayPause", "MediaPlayPause"}, KeyCase{"MediaStop", "MediaStop"},
        KeyCase{"MEDIATRACKPREV", "MediaTrackPrevious"},
        KeyCase{"MediaTrackNext", "MediaTrackNext"}));

struct ErrorCase {
  std::string text;
  std::string error;
};

class AcceleratorFails : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, so any change to its wording in the parser has to be repeated in
// the cases below.
TEST_P(AcceleratorFails, WithTheExactText) {
  const auto& c = GetParam();
  const auto parsed = parse_accelerator(c.text);
  ASSERT_FALSE(parsed) << c.text;
  EXPECT_EQ(parsed.error(), c.error);
}

// The common ending of the messages about unknown keys; each case puts the quoted token in front
// of it.
const std::string kReportSentence =
    " as a valid key for hotkey. If you think this key should work, please tell us which key it is "
    "so that it can be added.";

// The expected message for tokens that are known but wrongly arranged; it quotes the full input,
// not the token at fault.
std::string format_error(const std::string& text) {
  return "Invalid hotkey format: \"" + text +
         "\", an hotkey should have the modifiers first and only one main key, for example: "
         "\"Shift + Alt + K\"";
}

// The cases show which error wins. With a "+" present, tokens are trimmed, so " Foo " is reported
// as "Foo" and a blank token counts as empty. Without a "+", the whole text is looked up as a key
// untrimmed: " P" fails with its space, empty text is an unknown key, and "Shift" alone is one
// too, while "Shift+Alt" is a format error for having no main key.
INSTANTIATE_TEST_SUITE_P(
    Errors, AcceleratorFails,
    ::testing::Values(
        ErrorCase{"Ctrl++P", "Found empty token while parsing hotkey: Ctrl++P"},
        ErrorCase{"Ctrl+", "Found empty token while parsing hotkey: Ctrl+"},
        ErrorCase{"Ctrl+ +P", "Found empty token while parsing hotkey: Ctrl+ +P"},
        ErrorCase{"Shift+P+Alt", format_error("Shift+P+Alt")},
        ErrorCase{"P+Q", format_error("P+Q")},
        ErrorCase{"Shift+Alt", format_error("Shift+Alt")},
        ErrorCase{"Shift+Foo", "Couldn't recognize \"Foo\"" + kReportSentence},
        ErrorCase{"Shift+ Foo ", "Couldn't recognize \"Foo\"" + kReportSentence},
        ErrorCase{"", "Couldn't recognize \"\"" + kReportSentence},
        ErrorCase{" P", "Couldn't recognize \" P\"" + kReportSentence},
        ErrorCase{"Shift", "Couldn't recognize \"Shift\"" + kReportSentence},
        ErrorCase{"Ctrl+F25", "Couldn't recognize \"F25\"" + kReportSentence}));

TEST(Accelerator, SameShortcutWhateverTheSpelling) {
  // The parsed values are compared, not the texts, so differently written shortcuts can be
  // recognised as the same one.
  EXPECT_EQ(parse_accelerator("CommandOrControl+Shift+P"), parse_accelerator("Ctrl+Shift+KeyP"));
  EXPECT_EQ(parse_accelerator("cmd + shift + p"), parse_accelerator("Super+Shift+P"));
  // Command-or-control is Control here, so it differs from Super.
  EXPECT_NE(parse_accelerator("CommandOrControl+Shift+P"), parse_accelerator("Super+Shift+P"));
}

TEST(Accelerator, DescribesReadably) {
  // The modifiers come out in a fixed order, whatever order they were typed in.
  EXPECT_EQ(describe_accelerator(*parse_accelerator("shift+ctrl+alt+super+p")),
            "Ctrl+Alt+Shift+Super+P");
  // Letters and digits lose their code prefix, so Digit1 reads as "1"; the number pad key below
  // keeps its full code.
  EXPECT_EQ(describe_accelerator(*parse_accelerator("Ctrl+1")), "Ctrl+1");
  EXPECT_EQ(describe_accelerator(*parse_accelerator("NUMPLUS")), "NumpadAdd");
}

}  // namespace
}  // namespace tessary::host
