// Text rules of the keyword search: splitting a query into keywords at Unicode white space and
// the full, language-independent Unicode lower-case mapping used to compare them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::commands {

// The query split at runs of characters with the Unicode White_Space property; empty pieces
// dropped; order and case kept.
std::vector<std::string> split_keywords(std::string_view query);

// True when the query holds nothing but Unicode white space.
bool is_blank_query(std::string_view query);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Full default lower-case mapping (final sigma included). Invalid UTF-8 sequences become U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace tessary::commands
