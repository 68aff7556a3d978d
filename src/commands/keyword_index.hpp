// An in-memory keyword index over a list of snippets in their answer order. Each entry's
// searchable fields are lower-cased once when the index is built and laid end to end in one
// buffer, so a query is a few substring scans instead of a database read per keystroke. Each
// entry also keeps a 256-bit signature of the byte triples in its fields: an entry whose signature
// lacks a bit of a keyword's triples cannot hold it and is passed over without a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

  struct Signature {
    std::uint64_t words[4] = {0, 0, 0, 0};
    void add(unsigned char a, unsigned char b, unsigned char c);
    bool covers(const Signature& wanted) const {
      return (words[0] & wanted.words[0]) == wanted.words[0] && (words[1] & wanted.words[1]) == wanted.words[1] &&
             (words[2] & wanted.words[2]) == wanted.words[2] && (words[3] & wanted.words[3]) == wanted.words[3];
    }
  };
  static Signature signature_of(std::string_view text);

  std::vector<std::size_t> find_in_range(const std::vector<std::string>& needles, std::size_t first_entry,
                                         std::size_t end_entry, std::size_t limit) const;
  std::vector<std::size_t> find_by_signature(const std::vector<std::string>& needles, const Signature& wanted,
                                             std::size_t limit) const;

  // Lower-cased fields of every entry, each field followed by '\n'. A keyword holds no white
  // space, so a match never spans two fields.
  std::string haystack_;
  std::vector<std::size_t> starts_;  // entry i occupies [starts_[i], starts_[i + 1])
  std::vector<Signature> signatures_;  // one per entry
};

}  // namespace tessary::commands
