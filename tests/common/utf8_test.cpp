/*
 * Runs byte strings through the lossy decoder and compares the exact bytes that come out, then
 * checks where a text may be cut at a byte limit. Both parts work on raw UTF-8, written as hex
 * escapes.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace tessary {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeUtf8Lossy : public ::testing::TestWithParam<Case> {};

// A cut-off but valid start counts as one part: E2 82 gives one replacement. C0 can never start a
// character, so C0 AF gives two.
TEST_P(DecodeUtf8Lossy, ReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(decode_utf8_lossy(GetParam().input), GetParam().expected);
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8Lossy,
    ::testing::Values(Case{"ascii", "plain text", "plain text"},
                      Case{"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Case{"lone_continuation", "a\x80" "b", "a" + kFffd + "b"},
                      Case{"truncated_sequence", "a\xE2\x82", "a" + kFffd},
                      Case{"truncated_then_ascii", "\xE2\x82z", kFffd + "z"},
                      Case{"overlong", "\xC0\xAF", kFffd + kFffd},
                      Case{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      Case{"above_unicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      Case{"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Utf8CutPoint, NeverSplitsACharacter) {
  // Six bytes, with the three-byte character at offsets 2 to 4. Limits 3 and 4 fall inside it and
  // move back to 2, while 5 lies just after it.
  const std::string text = "ab\xE2\x82\xAC" "c";
  EXPECT_EQ(utf8_cut_point(text, 2), 2u);
  EXPECT_EQ(utf8_cut_point(text, 3), 2u);
  EXPECT_EQ(utf8_cut_point(text, 4), 2u);
  EXPECT_EQ(utf8_cut_point(text, 5), 5u);
  // A limit past the end is clamped to the text's length, here 6.
  EXPECT_EQ(utf8_cut_point(text, 99), text.size());
}

}  // namespace
}  // namespace tessary
