/*
 * Checks, repairs and cuts UTF-8 text. The repair reports how many bytes it used up, which lets
 * decode_utf8_lossy tell a character cut off by the end from a finished input.
 */
#include "common/utf8.hpp"

namespace tessary {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// For "a" and the first two bytes of a three-byte character it appends "a" and returns 1; the
// caller decides about the rest.
std::size_t append_valid_utf8(std::string_view in, std::string& out) {
  std::size_t i = 0;
  std::size_t run_start = 0;  // start of the current run of valid bytes, copied in one go
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Utf8Lead lead = utf8_lead(b);
    const std::size_t good = utf8_valid_prefix(in, i, lead);
    if (good > 0 && good == lead.length) {
      i += good;
      continue;
    }
    out.append(in.substr(run_start, i - run_start));
    if (good > 0 && i + good == in.size()) return i;  // a valid start cut off by the end
    out.append(kReplacement);
    // A byte that starts nothing valid is skipped alone, so the loop always advances; a broken
    // sequence gets one replacement for its whole valid start.
    i += good == 0 ? 1 : good;
    run_start = i;
  }
  out.append(in.substr(run_start));
  return in.size();
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
    } else if (const std::size_t length = utf8_sequence_length(bytes, i)) {
      i += length;
    } else {
      return false;
    }
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  if (append_valid_utf8(bytes, out) < bytes.size()) out.append(kReplacement);
  return out;
}

std::size_t utf8_cut_point(std::string_view bytes, std::size_t limit) {
  if (limit >= bytes.size()) return bytes.size();
  auto is_continuation = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  std::size_t cut = limit;
  // Three steps back suffice, as a character has at most three continuation bytes. "aé" (3 bytes)
  // with limit 2 is cut at 1.
  for (int step = 0; step < 3 && cut > 0 && is_continuation(cut); ++step) --cut;
  return is_continuation(cut) ? limit : cut;
}

}  // namespace tessary
