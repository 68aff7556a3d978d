// Turning bytes from outside (child output) into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace tessary {

// Valid sequences kept; each maximal invalid part replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The largest cut <= `limit` that does not split a UTF-8 sequence of `bytes` (`limit` itself when
// the bytes there are not UTF-8).
std::size_t utf8_cut_point(std::string_view bytes, std::size_t limit);

}  // namespace tessary
