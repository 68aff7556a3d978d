// The pass accepts a strict subset of what the DOM parser accepts: JSON's grammar with the four
// whitespace characters, strings without control characters and with escapes of the eight
// letters or of a non-surrogate \uXXXX, numbers of at most 18 characters without an exponent,
// nesting at most 256 deep, valid UTF-8 (bytes above ASCII only inside strings), nothing after
// the root but whitespace.
#include "agent_tracker/json_prune.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary::agent_tracker::json_prune {
namespace {

constexpr int kMaxDepth = 256;
constexpr std::ptrdiff_t kMaxNumberChars = 18;
constexpr std::size_t kMaxMembers = 32;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Pruner {
 public:
  Pruner(std::string_view text, std::string& out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool document(const Shape& shape) {
    whitespace();
    if (p_ >= end_ || (*p_ != '{' && *p_ != '[')) return false;
    if (!value(&shape, 0)) return false;
    whitespace();
    return p_ == end_;
  }

  // Copies the value at the start of the text, pruned by `shape` (nullptr: whole).
  bool value(const Shape* shape, int depth) {
    if (p_ >= end_) return false;
    if (shape != nullptr) {
      if (*p_ == '{' && !shape->members.empty()) return object(*shape, depth + 1);
      if (*p_ == '[' && shape->elements != nullptr) return array(*shape->elements, depth + 1);
      if (*p_ == '"' && shape->text_chars > 0) return string_head(shape->text_chars);
    }
    const char* start = p_;
    if (!skip(depth)) return false;
    out_.append(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  void whitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  const char* position() const { return p_; }
  bool at_end() const { return p_ >= end_; }
  char peek() const { return *p_; }
  void step() { ++p_; }

 private:
  bool expect(char c) {
    whitespace();
    if (p_ >= end_ || *p_ != c) return false;
    ++p_;
    whitespace();
    return true;
  }

  // After a member or element: true with `closed` set at the closing character, true at a comma
  // (skipped), false otherwise.
  bool next_or_close(char close, bool& closed) {
    whitespace();
    if (p_ >= end_) return false;
    if (*p_ == close) {
      ++p_;
      closed = true;
      return true;
    }
    if (*p_ != ',') return false;
    ++p_;
    whitespace();
    return true;
  }

  // At a backslash inside a string.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        if (end_ - p_ < 6) return false;
        int code = 0;
        for (int i = 2; i < 6; ++i) {
          const int digit = hex_value(p_[i]);
          if (digit < 0) return false;
          code = code * 16 + digit;
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  // At the opening quote; ends after the closing one. `escaped` tells whether the string holds
  // an escape. Bytes above ASCII can only be valid inside strings, so the UTF-8 check is made
  // here, on the few strings that hold such bytes.
  bool string(bool& escaped) {
    ++p_;
    const char* const start = p_;
    escaped = false;
    unsigned wide = 0;  // non-zero once a byte above ASCII is seen
    for (;;) {
#if defined(__SSE2__)
      // 16 bytes at a time up to the first quote, backslash or control character; the text is
      // followed by readable bytes, and a stop found past its end fails below.
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i control_top = _mm_set1_epi8(0x1F);
      for (;;) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(block, control_top), control_top));
        const int mask = _mm_movemask_epi8(stops);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (mask != 0) {
          const int at = __builtin_ctz(static_cast<unsigned>(mask));
          wide |= high & ((1U << at) - 1);
          p_ += at;
          break;
        }
        wide |= high;
        p_ += 16;
        if (p_ >= end_) return false;
      }
#else
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) {
        wide |= static_cast<unsigned char>(*p_) >> 7;
        ++p_;
      }
#endif
      if (p_ >= end_) return false;
      if (*p_ == '"') {
        if (wide != 0 && !simdjson::validate_utf8(start, static_cast<std::size_t>(p_ - start))) return false;
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a control character
      escaped = true;
      if (!escape()) return false;
    }
  }

  // Copies a string cut to its first `chars` characters (checked whole all the same).
  bool string_head(std::size_t chars) {
    const char* start = p_;
    const char* q = p_ + 1;
    for (std::size_t count = 0; count < chars; ++count) {
      if (q >= end_ || *q == '"') break;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '\\') {
        p_ = q;
        if (!escape()) return false;
        q = p_;
      } else if (c < 0x20) {
        return false;
      } else {
        // A lead byte tells the length of its character (the whole string is checked below).
        q += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      }
    }
    const bool cut = q < end_ && *q != '"';
    p_ = start;
    bool escaped = false;
    if (!string(escaped)) return false;
    if (!cut) {
      out_.append(start, static_cast<std::size_t>(p_ - start));
      return true;
    }
    out_.append(start, static_cast<std::size_t>(q - start));
    out_ += '"';
    return true;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return false;
    return p_ - start <= kMaxNumberChars;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool skip(int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return skip_object(depth + 1);
      case '[':
        return skip_array(depth + 1);
      case '"': {
        bool escaped = false;
        return string(escaped);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  // At an opening bracket: false past the depth limit; `empty` when its closing one follows.
  bool enter(int depth, char close, bool& empty) {
    if (depth > kMaxDepth) return false;
    ++p_;
    whitespace();
    empty = p_ < end_ && *p_ == close;
    if (empty) ++p_;
    return true;
  }

  bool skip_object(int depth) {
    bool empty = false;
    if (!enter(depth, '}', empty)) return false;
    for (bool closed = empty; !closed;) {
      bool escaped = false;
      if (p_ >= end_ || *p_ != '"' || !string(escaped) || !expect(':') || !skip(depth)) return false;
      if (!next_or_close('}', closed)) return false;
    }
    return true;
  }

  bool skip_array(int depth) {
    bool empty = false;
    if (!enter(depth, ']', empty)) return false;
    for (bool closed = empty; !closed;) {
      if (!skip(depth) || !next_or_close(']', closed)) return false;
    }
    return true;
  }

  bool array(const Shape& elements, int depth) {
    bool empty = false;
    if (!enter(depth, ']', empty)) return false;
    out_ += '[';
    for (bool closed = empty, first = true; !closed; first = false) {
      if (!first) out_ += ',';
      if (!value(&elements, depth) || !next_or_close(']', closed)) return false;
    }
    out_ += ']';
    return true;
  }

  void member_name(std::string_view key) {
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  bool object(const Shape& shape, int depth) {
    bool empty = false;
    if (shape.members.size() > kMaxMembers || !enter(depth, '}', empty)) return false;
    std::array<std::string_view, kMaxMembers> raw{};
    std::uint32_t found = 0;
    bool any_optional = false;
    out_ += '{';
    bool first = true;
    for (bool closed = empty; !closed;) {
      if (p_ >= end_ || *p_ != '"') return false;
      const char* key_start = p_ + 1;
      bool escaped = false;
      // A kept member is looked up by its name as written, so an escaped name is not vouched for.
      if (!string(escaped) || escaped) return false;
      const std::string_view key(key_start, static_cast<std::size_t>(p_ - 1 - key_start));
      if (!expect(':')) return false;
      std::size_t index = 0;
      while (index < shape.members.size() && ((found >> index & 1U) != 0 || shape.members[index].key != key)) ++index;
      const char* value_start = p_;
      if (index == shape.members.size()) {
        if (!skip(depth)) return false;
      } else {
        const Member& member = shape.members[index];
        found |= 1U << index;
        if (member.optional) {
          any_optional = true;
          if (!skip(depth)) return false;
        } else {
          if (!first) out_ += ',';
          first = false;
          member_name(key);
          if (!value(member.shape, depth)) return false;
        }
        raw[index] = std::string_view(value_start, static_cast<std::size_t>(p_ - value_start));
      }
      if (!next_or_close('}', closed)) return false;
    }
    if (any_optional && (shape.keep_optional == nullptr || shape.keep_optional(std::span(raw.data(), shape.members.size())))) {
      for (std::size_t index = 0; index < shape.members.size(); ++index) {
        const Member& member = shape.members[index];
        if (!member.optional || (found >> index & 1U) == 0) continue;
        if (!first) out_ += ',';
        first = false;
        member_name(member.key);
        // Checked once already; read again to copy it pruned.
        Pruner again(raw[index], out_);
        if (!again.value(member.shape, depth)) return false;
      }
    }
    out_ += '}';
    return true;
  }

  const char* p_;
  const char* end_;
  std::string& out_;
};

}  // namespace

std::optional<std::size_t> prune(std::string_view text, const Shape& shape, std::string& out, std::size_t padding) {
  out.clear();
  Pruner pruner(text, out);
  if (!pruner.document(shape)) return std::nullopt;
  const std::size_t size = out.size();
  out.append(padding, '\0');
  return size;
}

ArrayPieces::Status ArrayPieces::feed(std::string_view text, bool last, std::size_t& consumed, std::string& out) {
  Pruner pruner(text, out);
  // Out of bytes at `mark`: the rest comes with the next piece, or never.
  auto more = [&](const char* mark) {
    consumed = static_cast<std::size_t>(mark - text.data());
    return last ? Status::kDeclined : Status::kMore;
  };
  for (;;) {
    pruner.whitespace();
    if (pruner.at_end()) {
      consumed = text.size();
      if (last) return state_ == State::kAfterClose ? Status::kDone : Status::kDeclined;
      return Status::kMore;
    }
    switch (state_) {
      case State::kOpen:
        if (pruner.peek() != '[') return Status::kDeclined;
        pruner.step();
        state_ = State::kFirst;
        break;
      case State::kFirst:
      case State::kAfterComma: {
        if (state_ == State::kFirst && pruner.peek() == ']') {
          pruner.step();
          state_ = State::kAfterClose;
          break;
        }
        const char* start = pruner.position();
        const std::size_t kept = out.size();
        // An element must be followed by a byte of this piece: a number cut by the piece's end
        // would otherwise be taken for a shorter one.
        if (!pruner.value(&elements_, 1) || (pruner.at_end() && !last)) {
          out.resize(kept);
          return more(start);
        }
        out += ',';
        state_ = State::kAfterElement;
        break;
      }
      case State::kAfterElement:
        if (pruner.peek() == ',') {
          state_ = State::kAfterComma;
        } else if (pruner.peek() == ']') {
          state_ = State::kAfterClose;
        } else {
          return Status::kDeclined;
        }
        pruner.step();
        break;
      case State::kAfterClose:
        return Status::kDeclined;
    }
  }
}

std::optional<std::string_view> plain_text(std::string_view raw_value) {
  if (raw_value.size() < 2 || raw_value.front() != '"' || raw_value.back() != '"') return std::nullopt;
  const std::string_view inner = raw_value.substr(1, raw_value.size() - 2);
  if (inner.find('\\') != std::string_view::npos) return std::nullopt;
  return inner;
}

}  // namespace tessary::agent_tracker::json_prune
