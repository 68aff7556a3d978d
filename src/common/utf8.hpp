// Checking and cutting UTF-8, and turning bytes from outside (child output) into valid UTF-8 text.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tessary {

// What a lead byte of 0x80 or more starts: the length of its sequence (2 to 4; 0 when it starts
// none) and the range its second byte must lie in, which keeps out overlong forms, surrogates and
// code points above U+10FFFF. Every later byte lies in 0x80..0xBF.
struct Utf8Lead {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

inline Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// How many bytes from text[i] (a byte of 0x80 or more) begin the sequence its lead byte starts:
// the whole length when the sequence is well-formed, less when a byte breaks it or the text ends
// first, 0 when text[i] starts none.
inline std::size_t utf8_valid_prefix(std::string_view text, std::size_t i, const Utf8Lead& lead) {
  if (lead.length == 0) return 0;
  const std::size_t end = std::min(lead.length, text.size() - i);
  if (end < 2) return 1;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (byte(1) < lead.low || byte(1) > lead.high) return 1;
  std::size_t good = 2;
  while (good < end && byte(good) >= 0x80 && byte(good) <= 0xBF) ++good;
  return good;
}

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0 when the bytes there are
// not one. Inline: the JSON writers call it for every non-ASCII byte.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(text[i]));
  if (lead.length == 0 || i + lead.length > text.size()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (byte(1) < lead.low || byte(1) > lead.high) return 0;
  for (std::size_t k = 2; k < lead.length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return lead.length;
}

// Appends the valid text of `in` to `out`, each maximal invalid part replaced by one U+FFFD, and
// returns where a sequence cut off by the end of `in` begins (in.size() when none is): a stream
// holds those bytes back for its next read.
std::size_t append_valid_utf8(std::string_view in, std::string& out);

// Whether all of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Valid sequences kept; each maximal invalid part replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The largest cut <= `limit` that does not split a UTF-8 sequence of `bytes` (`limit` itself when
// the bytes there are not UTF-8).
std::size_t utf8_cut_point(std::string_view bytes, std::size_t limit);

}  // namespace tessary
