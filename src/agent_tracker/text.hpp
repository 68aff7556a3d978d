// Small text helpers the agent readers share: cutting by Unicode characters, white-space
// handling, full Unicode lower-casing, RFC 3339 and plain UTC times, and path names as UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent_tracker {

// Number of Unicode scalar values of a UTF-8 text.
std::size_t count_chars(std::string_view text);

// The first `max_chars` characters of the text (the whole text when shorter).
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The text unchanged when it has at most `max_chars` characters, else its first `max_chars`
// characters followed by U+2026.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// The same cut followed by `mark` instead of U+2026 (some readers mark cuts with "...").
std::string truncate_chars_marked(std::string_view text, std::size_t max_chars, std::string_view mark);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// The text split at runs of Unicode white space and joined with single spaces.
std::string collapse_whitespace(std::string_view text);

// Full Unicode lower-casing.
std::string to_lower_unicode(std::string_view text);

// Milliseconds since the epoch (UTC) of an RFC 3339 date-time with Z or a numeric offset;
// fractions finer than a millisecond are dropped. Nothing when the text does not parse.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// Milliseconds since the epoch of a "YYYY-MM-DD HH:MM:SS" date and time taken as UTC; nothing when
// the text has another form.
std::optional<std::int64_t> parse_utc_datetime_ms(std::string_view text);

// Seconds since the epoch in milliseconds; nothing when the product leaves the signed 64-bit range.
std::optional<std::int64_t> seconds_to_ms(std::int64_t seconds);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// A path's native bytes as UTF-8 text (invalid sequences replaced by U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The last component of a path written as text (UTF-8, invalid bytes replaced); "." parts and
// trailing separators are passed over. Nothing when it ends in ".." or has none (the root).
std::optional<std::string> last_path_component(std::string_view path);

// The name a project path is shown by: its last component, else the whole path.
std::string path_project_name(std::string_view path);

}  // namespace tessary::agent_tracker
