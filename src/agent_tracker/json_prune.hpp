// A shorter copy of a JSON document holding only the members a reader looks at, made in one
// validating pass that skips everything else at string-scanning speed. The copy is then parsed
// by the DOM parser and read by the same code that would read the whole document, so answers do
// not change: every kept value is the first member of its name (the one an object lookup
// finds), byte for byte. The pass vouches only for documents it fully understands; for anything
// unusual (a damaged document, control characters, surrogate escapes, escaped keys, exponents or
// long numbers, deep nesting, invalid UTF-8) it declines and the caller parses the original.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::agent_tracker::json_prune {

struct Shape;

// A member kept from an object, pruned by `shape` (nullptr: kept whole). An optional member is
// kept only when the object's `keep_optional` says so.
struct Member {
  std::string_view key;
  const Shape* shape = nullptr;
  bool optional = false;
};

// What is kept of a value: of an object, its `members` (first occurrence of each name); of an
// array, every element pruned by `elements` (nullptr: kept whole); of a string, with
// `text_chars`, its first `text_chars` characters (escapes count as the one character they
// stand for), for a reader that only looks at so many; any other value whole.
struct Shape {
  std::span<const Member> members;
  const Shape* elements = nullptr;
  // Given the raw JSON text of each member found (aligned with `members`; empty when absent),
  // whether the optional members are kept.
  bool (*keep_optional)(std::span<const std::string_view> raw_values) = nullptr;
  std::size_t text_chars = 0;  // 0: strings whole
};

// Writes the pruned copy of `text` (an object or array document) to `out`, followed by
// `padding` zero bytes not counted in the returned size. Nothing when the document is not one
// this pass vouches for. `text` must be followed in memory by at least 64 readable bytes.
std::optional<std::size_t> prune(std::string_view text, const Shape& shape, std::string& out, std::size_t padding);

// The elements of a root array pruned as its text arrives piece by piece, so a large document
// is read through a small window. Accepts exactly the documents prune() accepts with an array
// shape whose elements are pruned by `elements`, and gives the same elements.
class ArrayPieces {
 public:
  enum class Status { kMore, kDone, kDeclined };

  explicit ArrayPieces(const Shape& elements) : elements_(elements) {}

  // Reads what it can of `text` (the bytes not yet consumed, followed in memory by at least 64
  // readable bytes; `last` when no more follow). Each whole element is appended to `out`
  // followed by a comma. `consumed` is set to the bytes done with; the rest must be given again,
  // followed by more. kDone once the array and the whitespace after it are all read.
  Status feed(std::string_view text, bool last, std::size_t& consumed, std::string& out);

 private:
  enum class State { kOpen, kFirst, kAfterElement, kAfterComma, kAfterClose };
  const Shape& elements_;
  State state_ = State::kOpen;
};

// The text of a raw JSON string value without escapes (the value as written); nothing for a
// value of another type or one holding an escape.
std::optional<std::string_view> plain_text(std::string_view raw_value);

}  // namespace tessary::agent_tracker::json_prune
