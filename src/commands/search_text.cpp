/*
 * Splits, trims and lower-cases UTF-8 text with ICU. Splitting and trimming share one white-space
 * test and walk whole characters, so a cut never lands inside a multi-byte character. Lower-casing
 * handles ASCII directly and takes other text through UTF-16 and back.
 */
#include "commands/search_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tessary::commands {
namespace {

// ICU's macros set c to a negative value for ill-formed UTF-8; such bytes count as text, not white
// space.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// start is the byte offset of the open keyword, or -1 between keywords. For " git  push", "git"
// opens at 1 and is cut at 4, and "push" opens at 6 and is closed by the end of the query.
std::vector<std::string> split_keywords(std::string_view query) {
  std::vector<std::string> keywords;
  const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
  const auto length = static_cast<int32_t>(query.size());
  int32_t start = -1;
  int32_t offset = 0;
  while (offset < length) {
    const int32_t char_start = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (is_white_space(c)) {
      // The cut uses char_start because offset is already past the white-space character, which
      // can be several bytes long.
      if (start >= 0) keywords.emplace_back(query.substr(static_cast<size_t>(start), static_cast<size_t>(char_start - start)));
      start = -1;
    } else if (start < 0) {
      start = char_start;
    }
  }
  if (start >= 0) keywords.emplace_back(query.substr(static_cast<size_t>(start)));
  return keywords;
}

// The result is a view into the caller's text and must not outlive it. Text of white space alone
// moves begin to the end, so the second loop is skipped and the view is empty.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool is_blank_query(std::string_view query) { return split_keywords(query).empty(); }

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = 0;
  // UTF-16 never needs more units than UTF-8 has bytes, so this size holds the text and a
  // terminator.
  std::u16string wide(text.size() + 1, u'\0');
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<size_t>(wide_length));

  std::u16string lowered(wide.size() + 16, u'\0');
  status = U_ZERO_ERROR;
  // The empty locale selects root rules, so "I" becomes "i" even on a Turkish system.
  int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                        static_cast<int32_t>(wide.size()), "", &status);
  // Lower-casing can lengthen text: U+0130 becomes two units. On overflow ICU returns the length
  // needed, and the second call uses exactly that.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(static_cast<size_t>(lowered_length), u'\0');
    status = U_ZERO_ERROR;
    lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                  static_cast<int32_t>(wide.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);

  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<size_t>(lowered_length) * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lowered.data(), lowered_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(out_length));
  return out;
}

}  // namespace tessary::commands
