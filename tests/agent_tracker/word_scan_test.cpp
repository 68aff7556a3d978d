// The one-pass word scan against memmem: every word at every position of texts of every length
// around the block sizes, and near misses that share the tested bytes but differ in between.
#include <gtest/gtest.h>
#include <string.h>

#include "agent_tracker/word_scan.hpp"

namespace tessary::agent_tracker {
namespace {

bool found_by_memmem(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr) return true;
  }
  return false;
}

TEST(WordScan, FindsEachWordWhereverItStands) {
  const WordScan scan{"token_count", "turn_context", "\\u"};
  for (std::string_view word : {"token_count", "turn_context", "\\u"}) {
    for (std::size_t length = word.size(); length < 110; ++length) {
      for (std::size_t at = 0; at + word.size() <= length; ++at) {
        std::string text(length, 'x');
        text.replace(at, word.size(), word);
        ASSERT_TRUE(scan.found_in(text)) << word << " at " << at << " of " << length;
      }
    }
  }
}

TEST(WordScan, NearMissesAreNotFound) {
  const WordScan scan{"token_count", "turn_context", "\\u"};
  // Each filler holds the tested bytes of a word ('_' and the last byte) in place, or a part of it.
  for (std::string_view filler : {"token_counx", "tokenXcount", "turn_contexT", "_????t", "\\x", "u\\", "token_coun",
                                  "turn_context"}) {
    for (std::size_t length = 0; length < 110; ++length) {
      for (std::size_t offset = 0; offset < filler.size(); ++offset) {
        std::string text;
        while (text.size() < length) text += filler;
        text = text.substr(offset < text.size() ? offset : 0, length);
        ASSERT_EQ(scan.found_in(text), found_by_memmem(text, {"token_count", "turn_context", "\\u"}))
            << filler << " length " << length << " offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace tessary::agent_tracker
