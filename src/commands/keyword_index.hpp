// An in-memory keyword index over a list of snippets in their answer order. Each entry's
// searchable fields are lower-cased once when the index is built and laid end to end in one
// buffer, so a query is a few substring scans instead of a database read per keystroke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::commands {

struct SearchFields {
  std::string title;
  std::string command;
  std::optional<std::string> notes;
  std::vector<std::string> tag_names;
};

// True when every keyword occurs, ignoring case, in the title, the command, the notes or one of
// the tag names. Keywords are given as typed; each is lower-cased here.
bool snippet_matches_all_keywords(const SearchFields& fields, const std::vector<std::string>& keywords);

class KeywordIndex {
 public:
  KeywordIndex() = default;
  explicit KeywordIndex(const std::vector<SearchFields>& entries);

  // Positions of the first `limit` entries, in index order, in which every keyword occurs.
  // Keywords are given as typed (they are lower-cased here) and never contain white space.
  std::vector<std::size_t> find(const std::vector<std::string>& keywords, std::size_t limit) const;

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }

 private:
  static constexpr std::size_t kParallelScanBytes = 4 * 1024 * 1024;

  std::vector<std::size_t> find_in_range(const std::vector<std::string>& needles, std::size_t first_entry,
                                         std::size_t end_entry, std::size_t limit) const;

  // Lower-cased fields of every entry, each field followed by '\n'. A keyword holds no white
  // space, so a match never spans two fields.
  std::string haystack_;
  std::vector<std::size_t> starts_;  // entry i occupies [starts_[i], starts_[i + 1])
};

}  // namespace tessary::commands
