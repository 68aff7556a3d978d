/*
 * Feeds split byte reads to a decoder that holds back an unfinished character until later bytes
 * complete it, and puts U+FFFD in place of invalid input. Table rows pair the reads with the text
 * each one must yield, and each row gets a fresh decoder.
 */
#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "terminal/utf8_stream.hpp"

namespace tessary::terminal {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct SplitCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> chunks;  // what each read yields
};

class Utf8StreamSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Utf8StreamSplits, YieldsOnlyWholeCharacters) {
  Utf8StreamDecoder decoder;
  std::vector<std::string> chunks;
  for (const auto& read : GetParam().reads) chunks.push_back(decoder.feed(read));
  EXPECT_EQ(chunks, GetParam().chunks);
}

// A valid but broken-off prefix becomes one replacement: E2 82 before A gives a single U+FFFD.
// Bytes that cannot form a prefix are replaced one by one, so ED A0 80 gives three, since A0 may
// not follow ED.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8StreamSplits,
    ::testing::Values(
        SplitCase{"Ascii", {"abc", "def"}, {"abc", "def"}},
        SplitCase{"EuroSplitAfterFirstByte", {"ab\xE2", "\x82\xAC!"}, {"ab", "\xE2\x82\xAC!"}},
        SplitCase{"EmojiOneByteAtATime", {"\xF0", "\x9F", "\x98", "\x80x"}, {"", "", "", "\xF0\x9F\x98\x80x"}},
        SplitCase{"InvalidByteDoesNotHoldBack", {"a\xFF", "b"}, {"a" + kFffd, "b"}},
        SplitCase{"BrokenSequenceThenText", {"\xE2\x82" "A"}, {kFffd + "A"}},
        SplitCase{"SurrogateIsInvalid", {"\xED\xA0\x80z"}, {kFffd + kFffd + kFffd + "z"}},
        SplitCase{"OverlongIsInvalid", {"\xC0\xAF"}, {kFffd + kFffd}},
        SplitCase{"BeyondUnicodeIsInvalid", {"\xF4\x90\x80\x80"}, {kFffd + kFffd + kFffd + kFffd}},
        SplitCase{"LoneContinuationThenSplitChar", {"\x80\xC3", "\xA9"}, {kFffd, "\xC3\xA9"}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Utf8Stream, PendingTailIsAtMostThreeBytes) {
  Utf8StreamDecoder decoder;
  // F0 announces four bytes, so three is the longest tail that can still be waiting for its end.
  EXPECT_EQ(decoder.feed("x\xF0\x9F\x98"), "x");
  EXPECT_EQ(decoder.pending_size(), 3u);
}

TEST(DecodeUtf8Lossy, ReplacesATruncatedEnd) {
  EXPECT_EQ(decode_utf8_lossy("ok\xE2\x82"), "ok" + kFffd);
  EXPECT_EQ(decode_utf8_lossy("\xE6\x97\xA5\xE6\x9C\xAC"), "\xE6\x97\xA5\xE6\x9C\xAC");
}

}  // namespace
}  // namespace tessary::terminal
