// Splitting a stream into lines as chunks arrive, and the bounded stored text.
#include <gtest/gtest.h>

#include "common/output_truncation.hpp"
#include "scheduler/output_lines.hpp"

namespace tessary::scheduler {
namespace {

// The two results of one pass: the lines as emitted, and the text kept for the record.
struct Split {
  std::vector<std::string> lines;
  std::string stored;
};

// Feeds each chunk as if it came from one read. finish() must follow the last chunk, since it
// emits a final line that has no line feed, and the stored text is taken after that.
Split split(const std::vector<std::string>& chunks) {
  Split out;
  OutputLines lines([&](std::string_view line) { out.lines.emplace_back(line); });
  for (const auto& chunk : chunks) lines.feed(chunk);
  lines.finish();
  out.stored = lines.stored_text();
  return out;
}

using Lines = std::vector<std::string>;

TEST(OutputLines, LineSplitAcrossReadsIsEmittedOnceWhole) {
  auto out = split({"hel", "lo\nwor", "ld\n"});
  EXPECT_EQ(out.lines, (Lines{"hello", "world"}));
  EXPECT_EQ(out.stored, "hello\nworld");
}

TEST(OutputLines, MultiByteCharacterSplitAcrossReads) {
  // The two bytes of one character arrive in different reads. Decoding each chunk alone would find
  // invalid bytes on both sides.
  auto out = split({"caf\xC3", "\xA9\n"});
  EXPECT_EQ(out.lines, (Lines{"caf\xC3\xA9"}));
}

TEST(OutputLines, CarriageReturnsAndEmptyLines) {
  auto out = split({"a\r\nb\n\nc"});
  EXPECT_EQ(out.lines, (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(out.stored, "a\nb\n\nc");
  // The line ending itself is split here: the carriage return has to wait for the next byte before
  // it can be dropped, and no extra empty line may appear.
  EXPECT_EQ(split({"a\r", "\n"}).lines, (Lines{"a"}));
}

TEST(OutputLines, LineWithoutLineFeedIsCutAt64KiBOnACharacterBoundary) {
  // 65535 bytes of 'a' then a two-byte character straddling the limit.
  const std::string text = std::string(65535, 'a') + "\xC3\xA9" + "tail";
  auto out = split({text});
  ASSERT_EQ(out.lines.size(), 2u);
  // A cut at 65536 would separate \xC3 from \xA9, so the first line stops one byte short and the
  // whole character moves to the next.
  EXPECT_EQ(out.lines[0], std::string(65535, 'a'));
  EXPECT_EQ(out.lines[1], "\xC3\xA9tail");
}

TEST(OutputLines, StoredTextEqualsTheCutOfEverythingWhileHoldingLittle) {
  std::vector<std::string> chunks;
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    std::string line = "line " + std::to_string(i) + " \xE2\x82\xAC\n";
    chunks.push_back(line);
    all += line;
  }
  all.pop_back();  // the stored text has no final line feed
  EXPECT_EQ(split(chunks).stored, truncate_output(all));
  EXPECT_EQ(split({"short"}).stored, "short");
}

TEST(OutputLines, LongLinesSplitTheSameHoweverTheyArrive) {
  const std::string exact = std::string(65536, 'e');
  const std::string longer = std::string(65537, 'l');
  for (std::size_t chunk_size : {std::size_t{1000}, std::size_t{4096}, std::size_t{200000}}) {
    // A line of exactly 65536 bytes stays whole, and its carriage return does not push it over the
    // limit, while one more byte gives a second line "l". With chunks of 4096 the first line fills
    // 16 chunks exactly, so its ending arrives in the next one. The text is 131076 bytes, so a
    // chunk of 200000 takes it all at once.
    const std::string text = exact + "\r\n" + longer + "\n";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < text.size(); at += chunk_size) chunks.push_back(text.substr(at, chunk_size));
    EXPECT_EQ(split(chunks).lines, (Lines{exact, std::string(65536, 'l'), "l"})) << chunk_size;
  }
}

}  // namespace
}  // namespace tessary::scheduler
