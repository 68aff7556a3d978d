#include "terminal/utf8_stream.hpp"

namespace tessary::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
  std::size_t length;     // 0: not a lead byte
  unsigned char low = 0x80;   // allowed range of the second byte
  unsigned char high = 0xBF;
};

Lead classify(unsigned char b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

// Appends the valid text of `in` to `out`, replacing each maximal invalid subpart with U+FFFD.
// Returns the offset of an incomplete character at the end (in.size() when there is none).
std::size_t decode(std::string_view in, std::string& out) {
  std::size_t i = 0;
  std::size_t run_start = 0;  // start of the current run of valid bytes, copied in one go
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = classify(b);
    std::size_t good = lead.length == 0 ? 0 : 1;  // bytes of this sequence that are valid so far
    while (good > 0 && good < lead.length && i + good < in.size()) {
      const auto c = static_cast<unsigned char>(in[i + good]);
      const unsigned char low = good == 1 ? lead.low : 0x80;
      const unsigned char high = good == 1 ? lead.high : 0xBF;
      if (c < low || c > high) break;
      ++good;
    }
    if (good > 0 && good == lead.length) {
      i += good;
      continue;
    }
    if (good > 0 && i + good == in.size()) {  // a valid start cut off by the end of the input
      out.append(in.substr(run_start, i - run_start));
      return i;
    }
    out.append(in.substr(run_start, i - run_start));
    out.append(kReplacement);
    i += good == 0 ? 1 : good;
    run_start = i;
  }
  out.append(in.substr(run_start));
  return in.size();
}

}  // namespace

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string out;
  if (pending_.empty()) {
    std::size_t tail = decode(bytes, out);
    pending_.assign(bytes.substr(tail));
    return out;
  }
  pending_.append(bytes);
  std::size_t tail = decode(pending_, out);
  pending_.erase(0, tail);
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  std::size_t tail = decode(bytes, out);
  if (tail < bytes.size()) out.append(kReplacement);
  return out;
}

}  // namespace tessary::terminal
