// Whether any of a few words occurs in a text, found in one pass over it: each word is located
// by two of its bytes, tested 32 (or 16) positions at a time, and candidates are confirmed whole.
// Used to decide cheaply whether a log line is worth parsing at all.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tessary::agent_tracker {

class WordScan {
 public:
  // The words must outlive the scan (string literals, say).
  WordScan(std::initializer_list<std::string_view> words);

  bool found_in(std::string_view text) const;

  // A word with the two positions whose bytes are tested first.
  struct Word {
    std::string_view text;
    std::size_t first = 0;
    std::size_t second = 0;
  };

 private:
  std::vector<Word> words_;
  std::size_t longest_ = 0;
};

}  // namespace tessary::agent_tracker
