/*
 * Decodes straight from the caller's bytes, and goes through pending_ only when an earlier feed
 * left a cut-off character there.
 */
#include "terminal/utf8_stream.hpp"

#include "common/utf8.hpp"

namespace tessary::terminal {

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string out;
  if (pending_.empty()) {
    std::size_t tail = append_valid_utf8(bytes, out);
    pending_.assign(bytes.substr(tail));
    return out;
  }
  pending_.append(bytes);
  std::size_t tail = append_valid_utf8(pending_, out);
  pending_.erase(0, tail);
  return out;
}

}  // namespace tessary::terminal
