// Text helpers for agent logs. Inputs that come from JSON are valid UTF-8; names taken from the
// file system may not be and go through to_utf8_lossy first.
#include "agent_tracker/text.hpp"

#include <glib.h>

#include <array>
#include <cstring>

#include "common/utf8.hpp"

namespace tessary::agent_tracker {
namespace {

// Cuts, trims and lower-cases UTF-8 text, turns date texts into epoch milliseconds and derives
// names from paths. The character helpers work on bytes: a character starts at each byte that is
// not of the form 10xxxxxx, and decode_at relies on valid input. Both date parsers share
// read_date_time_seconds, which moves a position through the text, and then demand that nothing is
// left over. to_utf8_lossy turns arbitrary bytes into text the others can take, and the path
// helpers pass their results through it.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one scalar value of valid UTF-8 at `pos`; returns its byte length.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Clamps a sequence cut off by the end of the text, which keeps the loop below in bounds. As pos
  // lies inside the text, the length is still at least 1 and the callers' loops advance.
  if (pos + length > text.size()) length = text.size() - pos;
  char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  // Each continuation byte adds six bits: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break
  // space.
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  out = value;
  return length;
}

bool is_unicode_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The month must be 1 to 12, as it indexes the table; the date reader tests that first. 2000 is a
// leap year, 1900 is not.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day at the end; January and February count
  // towards the year before.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative years are
  // shifted by 399 to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, 0 for 1 March. 1970-01-01 has y = 1969, era 4, yoe 369 and doy
  // 306, so doe is 135080 and the result 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Moves pos and sets out after all the digits have been read; on failure both stay as they were.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  // A text never has more characters than bytes, so a short one needs no scan. This also keeps the
  // loop below in bounds, which reads max_chars + 1 bytes.
  if (text.size() <= max_chars) return text;
  // Mostly ASCII: when the first max_chars + 1 bytes all are, the answer is the first max_chars.
  unsigned char any_high = 0;
  for (std::size_t pos = 0; pos <= max_chars; ++pos) any_high |= static_cast<unsigned char>(text[pos]);
  if ((any_high & 0x80) == 0) return text.substr(0, max_chars);
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_continuation(static_cast<unsigned char>(text[pos]))) continue;
    // This byte starts the first character too many, so the cut never splits a sequence: "aéb"
    // with max_chars 2 stops at byte 3 and keeps "aé".
    if (seen == max_chars) return text.substr(0, pos);
    ++seen;
  }
  return text;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  return truncate_chars_marked(text, max_chars, "\u2026");
}

std::string truncate_chars_marked(std::string_view text, std::size_t max_chars, std::string_view mark) {
  const std::string_view head = first_chars(text, max_chars);
  // Equal sizes mean that nothing was cut, so no mark is added.
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out += mark;
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_at(text, begin, c);
    if (!is_unicode_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte, since decode_at has to begin there.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t c = 0;
    decode_at(text, start, c);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_at(text, pos, c);
    if (is_unicode_space(c)) {
      // A run at the start leaves this false, and a run at the end is never followed by the
      // character that would write the space. So "  a \t b " becomes "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  // g_utf8_strdown expects valid UTF-8. Its result is a new GLib buffer, copied and then released
  // with g_free; its length may differ from the input's.
  const std::string valid = to_utf8_lossy(text);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

namespace {

// A date and time "YYYY-MM-DD?HH:MM:SS", where `separator` accepts the character between them.
template <typename Separator>
std::optional<std::int64_t> read_date_time_seconds(std::string_view text, std::size_t& pos, Separator separator) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  auto expect = [&](auto accept) {
    if (pos >= text.size() || !accept(text[pos])) return false;
    ++pos;
    return true;
  };
  auto is = [](char wanted) { return [wanted](char c) { return c == wanted; }; };
  // The chain runs from left to right and stops at the first mismatch, each step moving pos past
  // what it accepted. The digit counts are fixed, so "2024-3-05" fails at the month.
  if (!read_digits(text, pos, 4, year) || !expect(is('-')) || !read_digits(text, pos, 2, month) ||
      !expect(is('-')) || !read_digits(text, pos, 2, day) || !expect(separator) || !read_digits(text, pos, 2, hour) ||
      !expect(is(':')) || !read_digits(text, pos, 2, minute) || !expect(is(':')) ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // The month is tested before days_in_month uses it as an index. Second 60 is let through for
  // leap seconds and equals second 0 of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  std::size_t pos = 0;
  auto expect = [&](auto accept) {
    if (pos >= text.size() || !accept(text[pos])) return false;
    ++pos;
    return true;
  };
  auto is = [](char wanted) { return [wanted](char c) { return c == wanted; }; };
  const auto local_seconds =
      read_date_time_seconds(text, pos, [](char c) { return c == 'T' || c == 't' || c == ' '; });
  if (!local_seconds) return std::nullopt;
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the third are counted but dropped, so ".1239" gives 123 ms; the loop after
      // this pads short fractions, so ".5" goes from 5 to 500.
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 3; ++i) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int offset_hours = 0, offset_mins = 0;
    if (!read_digits(text, pos, 2, offset_hours) || !expect(is(':')) || !read_digits(text, pos, 2, offset_mins) ||
        offset_hours > 23 || offset_mins > 59) {
      return std::nullopt;
    }
    offset_minutes = (negative ? -1 : 1) * (offset_hours * 60 + offset_mins);
  } else {
    // A time without a zone is turned down, as its instant is unknown.
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Local time is UTC plus the offset, so the offset is subtracted: 12:00:00+02:00 is 10:00:00
  // UTC.
  return (*local_seconds - offset_minutes * 60) * 1000 + millis;
}

std::optional<std::int64_t> parse_utc_datetime_ms(std::string_view text) {
  std::size_t pos = 0;
  const auto seconds = read_date_time_seconds(text, pos, [](char c) { return c == ' '; });
  if (!seconds || pos != text.size()) return std::nullopt;
  return *seconds * 1000;
}

std::optional<std::int64_t> seconds_to_ms(std::int64_t seconds) {
  std::int64_t ms = 0;
  // The builtin returns true when the product does not fit.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++pos;
    } else if (const std::size_t length = utf8_sequence_length(bytes, pos)) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      // One mark stands for the rejected byte and the continuation bytes after it, so 80 80 80
      // becomes a single U+FFFD.
      out += "\uFFFD";
      ++pos;
      while (pos < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[pos]))) ++pos;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::optional<std::string> last_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The bound includes size() for the empty part after a trailing slash; start then moves past the
  // size and the loop ends. "/a/b/./" gives "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // What ".." names cannot be told from the text alone, so path_project_name falls back to the
  // whole path, as it does for "/".
  if (!last || *last == "..") return std::nullopt;
  return to_utf8_lossy(*last);
}

std::string path_project_name(std::string_view path) {
  return last_path_component(path).value_or(to_utf8_lossy(path));
}

}  // namespace tessary::agent_tracker
