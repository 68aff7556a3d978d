#include "common/output_truncation.hpp"

namespace tessary {
namespace {

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string truncate_output(std::string text) {
  if (text.size() <= kMaxStoredOutputBytes) return text;
  std::size_t cut = kMaxStoredOutputBytes;
  // Byte `cut` starts the first dropped character; while it continues a sequence, the character
  // it belongs to straddles the limit and is dropped whole. At most three steps back.
  for (int step = 0; step < 3 && cut > 0 && is_continuation_byte(static_cast<unsigned char>(text[cut])); ++step) --cut;
  if (is_continuation_byte(static_cast<unsigned char>(text[cut]))) cut = kMaxStoredOutputBytes;  // not UTF-8 here
  text.resize(cut);
  text += kTruncationMarker;
  return text;
}

}  // namespace tessary
