// Turns a byte stream into valid UTF-8 text chunk by chunk. A character split across two reads is
// held back until its last byte arrives; bytes that can never form a character become U+FFFD so
// they never hold back later output.
#pragma once

#include <string>
#include <string_view>

namespace tessary::terminal {

class Utf8StreamDecoder {
 public:
  // The valid text that `bytes` completes; an incomplete character at the end stays pending.
  std::string feed(std::string_view bytes);
  // Bytes of an incomplete character waiting for the next feed (at most 3).
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace tessary::terminal
