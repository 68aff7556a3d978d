/*
 * Answers keyword queries from one lower-cased buffer instead of from the separate fields. The
 * constructor lays out the entries, their start offsets and their signatures; afterwards find()
 * just reads them, which lets several threads scan at once without locks. find() lower-cases the
 * keywords, puts the longest first and picks a path by its length: three bytes or more go through
 * the signatures, shorter ones through a direct scan of the buffer. Both paths give entry
 * positions in ascending order.
 */
#include "commands/keyword_index.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>

#include "commands/search_text.hpp"

namespace tessary::commands {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

// Needs no index, but lower-cases the fields again for each keyword, so it suits single snippets
// rather than a whole library. Different keywords may match in different fields, and an empty
// keyword list matches.
bool snippet_matches_all_keywords(const SearchFields& fields, const std::vector<std::string>& keywords) {
  for (const auto& keyword : keywords) {
    const std::string needle = unicode_lower(keyword);
    bool found = contains(unicode_lower(fields.title), needle) || contains(unicode_lower(fields.command), needle) ||
                 (fields.notes && contains(unicode_lower(*fields.notes), needle));
    for (std::size_t i = 0; !found && i < fields.tag_names.size(); ++i) {
      found = contains(unicode_lower(fields.tag_names[i]), needle);
    }
    if (!found) return false;
  }
  return true;
}

// Title "Ls" and command "ls -a" without notes or tags become "ls\nls -a\n", nine bytes, so
// starts_ holds 0 and then 9.
KeywordIndex::KeywordIndex(const std::vector<SearchFields>& entries) {
  starts_.reserve(entries.size() + 1);
  auto append = [this](const std::string& field) {
    haystack_ += unicode_lower(field);
    haystack_ += '\n';
  };
  signatures_.reserve(entries.size());
  for (const auto& entry : entries) {
    const std::size_t start = haystack_.size();
    starts_.push_back(start);
    append(entry.title);
    append(entry.command);
    if (entry.notes) append(*entry.notes);
    for (const auto& tag : entry.tag_names) append(tag);
    signatures_.push_back(signature_of(std::string_view(haystack_).substr(start)));
  }
  // The closing offset gives the last entry an end like the others, and size() relies on it by
  // subtracting one.
  starts_.push_back(haystack_.size());
}

// The multiplication mixes the 24-bit triple and the shift keeps the top eight bits, a number from
// 0 to 255. Bit 200, for example, lands in words[3] at position 8. Different triples may share a
// bit, so a set bit proves nothing, while a missing one rules the triple out.
void KeywordIndex::Signature::add(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint64_t triple = (std::uint64_t{a} << 16) | (std::uint64_t{b} << 8) | c;
  const unsigned bit = static_cast<unsigned>((triple * 0x9E3779B97F4A7C15ULL) >> 56);
  words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// The triples of every field; none spans the line feed that ends a field, as no keyword can.
KeywordIndex::Signature KeywordIndex::signature_of(std::string_view text) {
  Signature signature;
  // Adding to i rather than subtracting from size() keeps texts under three bytes from wrapping
  // around; they give an empty signature, which any entry covers.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    const auto c = static_cast<unsigned char>(text[i + 2]);
    if (a == '\n' || b == '\n' || c == '\n') continue;
    signature.add(a, b, c);
  }
  return signature;
}

std::vector<std::size_t> KeywordIndex::find_by_signature(const std::vector<std::string>& needles,
                                                         const Signature& wanted, std::size_t limit) const {
  std::vector<std::size_t> hits;
  const char* base = haystack_.data();
  const std::size_t count = size();
  for (std::size_t entry = 0; entry < count && hits.size() < limit; ++entry) {
    if (!signatures_[entry].covers(wanted)) continue;
    const std::string_view slice(base + starts_[entry], starts_[entry + 1] - starts_[entry]);
    bool all = true;
    // Covering the signature makes an entry a candidate only; the substring search decides.
    for (std::size_t k = 0; all && k < needles.size(); ++k) all = contains(slice, needles[k]);
    if (all) hits.push_back(entry);
  }
  return hits;
}

// Searches the buffer for the first needle and looks at an entry's other needles only where that
// one occurs. Needs at least one needle and first_entry <= end_entry <= size().
std::vector<std::size_t> KeywordIndex::find_in_range(const std::vector<std::string>& needles, std::size_t first_entry,
                                                     std::size_t end_entry, std::size_t limit) const {
  std::vector<std::size_t> hits;
  const std::string& driver = needles.front();
  const char* base = haystack_.data();
  std::size_t position = starts_[first_entry];
  const std::size_t end = starts_[end_entry];
  while (position < end && hits.size() < limit) {
    const void* found = ::memmem(base + position, end - position, driver.data(), driver.size());
    if (found == nullptr) break;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(found) - base);
    // The first start beyond the match belongs to the following entry, hence the minus one. With
    // starts 0, 9 and 20, a match at offset 9 finds 20 at index 2 and so entry 1.
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::size_t entry = static_cast<std::size_t>(next - starts_.begin()) - 1;
    const std::string_view slice(base + starts_[entry], starts_[entry + 1] - starts_[entry]);
    bool all = true;
    for (std::size_t k = 1; all && k < needles.size(); ++k) all = contains(slice, needles[k]);
    if (all) hits.push_back(entry);
    // Going on at the next entry keeps one that holds the first needle several times from being
    // listed twice.
    position = starts_[entry + 1];
  }
  return hits;
}

std::vector<std::size_t> KeywordIndex::find(const std::vector<std::string>& keywords, std::size_t limit) const {
  std::vector<std::size_t> hits;
  const std::size_t count = size();
  if (limit == 0 || count == 0) return hits;
  if (keywords.empty()) {
    for (std::size_t i = 0; i < count && hits.size() < limit; ++i) hits.push_back(i);
    return hits;
  }

  std::vector<std::string> needles;
  needles.reserve(keywords.size());
  for (const auto& keyword : keywords) needles.push_back(unicode_lower(keyword));
  // Scan for the longest keyword (usually the rarest), then check the others inside each hit.
  std::stable_sort(needles.begin(), needles.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

  // A keyword of three bytes or more narrows the entries by their signatures first.
  if (needles.front().size() >= 3) {
    Signature wanted;
    for (const auto& needle : needles) {
      const Signature one = signature_of(needle);
      // The union of all needles' bits lets one comparison per entry test every keyword at once.
      for (int w = 0; w < 4; ++w) wanted.words[w] |= one.words[w];
    }
    return find_by_signature(needles, wanted, limit);
  }

  // A large library is scanned in slices. The first slice runs alone: a common keyword fills the
  // answer there. Only a rare one sends the remaining slices to several threads; their hits, in
  // slice order, are the hits in index order.
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
  if (haystack_.size() < kParallelScanBytes || threads < 2) return find_in_range(needles, 0, count, limit);
  std::vector<std::size_t> bounds;
  const std::size_t slices_count = threads + 1;
  // Four threads make five slices; ten entries then give the bounds 0, 2, 4, 6, 8 and 10.
  for (std::size_t slice = 0; slice <= slices_count; ++slice) bounds.push_back(count * slice / slices_count);
  hits = find_in_range(needles, bounds[0], bounds[1], limit);
  if (hits.size() == limit) return hits;
  std::vector<std::vector<std::size_t>> slices(slices_count);
  {
    // The inner block joins the workers at its end, before their results are read. Each writes its
    // own element of a vector that no longer grows, so no lock is needed.
    std::vector<std::jthread> workers;
    for (std::size_t slice = 2; slice < slices_count; ++slice) {
      workers.emplace_back([&, slice] { slices[slice] = find_in_range(needles, bounds[slice], bounds[slice + 1], limit); });
    }
    // The calling thread takes slice 1 itself. slices[0] stays empty because its hits are already
    // in the answer.
    slices[1] = find_in_range(needles, bounds[1], bounds[2], limit);
  }
  for (const auto& slice : slices) {
    for (std::size_t entry : slice) {
      // Each slice may bring up to `limit` hits of its own, so the merge has to cut the total.
      if (hits.size() == limit) return hits;
      hits.push_back(entry);
    }
  }
  return hits;
}

}  // namespace tessary::commands
