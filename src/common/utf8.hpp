// Checking and cutting UTF-8, and turning bytes from outside (child output) into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace tessary {

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0 when the bytes there are
// not one: overlong forms, surrogates and code points above U+10FFFF are not. Inline: the JSON
// writers call it for every non-ASCII byte.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Valid sequences kept; each maximal invalid part replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The largest cut <= `limit` that does not split a UTF-8 sequence of `bytes` (`limit` itself when
// the bytes there are not UTF-8).
std::size_t utf8_cut_point(std::string_view bytes, std::size_t limit);

}  // namespace tessary
