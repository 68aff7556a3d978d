#include "common/output_truncation.hpp"

#include <gtest/gtest.h>

namespace tessary {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected_kept;  // the part before the marker, or the whole text when not cut
  bool cut;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TruncateOutput : public ::testing::TestWithParam<Case> {};

TEST_P(TruncateOutput, KeepsLongestWholeCharacterPrefix) {
  const Case& c = GetParam();
  std::string result = truncate_output(c.input);
  if (!c.cut) {
    EXPECT_EQ(result, c.input);
    return;
  }
  ASSERT_GE(result.size(), kTruncationMarker.size());
  EXPECT_EQ(result.substr(result.size() - kTruncationMarker.size()), kTruncationMarker);
  EXPECT_EQ(result.substr(0, result.size() - kTruncationMarker.size()), c.expected_kept);
}

const std::string kA = std::string(65536, 'a');
const std::string kTwoByte = "\xC3\xA9";          // é
const std::string kFourByte = "\xF0\x9F\x98\x80";  // 😀

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateOutput,
    ::testing::Values(
        Case{"empty", "", "", false},
        Case{"exactly_limit", kA, "", false},
        Case{"one_over", kA + "b", kA, true},
        Case{"seventy_thousand", std::string(70000, 'a'), kA, true},
        // The 65536th byte is the first byte of a two-byte character: that character is dropped whole.
        Case{"two_byte_straddles", std::string(65535, 'a') + kTwoByte + "zz", std::string(65535, 'a'), true},
        // A two-byte character that ends exactly at the limit is kept.
        Case{"two_byte_fits", std::string(65534, 'a') + kTwoByte + "zz", std::string(65534, 'a') + kTwoByte, true},
        // Four-byte character starting 2 bytes before the limit.
        Case{"four_byte_straddles", std::string(65534, 'a') + kFourByte, std::string(65534, 'a'), true},
        // Bytes that are not UTF-8 at all are cut at the byte limit.
        Case{"invalid_bytes", std::string(70000, '\x80'), std::string(65536, '\x80'), true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessary
