// The cut applied to run output before it is stored: both programs keep at most 65536 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary {

inline constexpr std::size_t kMaxStoredOutputBytes = 65536;
inline constexpr std::string_view kTruncationMarker = "... (truncated)";

// Unchanged when at most 65536 bytes; otherwise the longest whole-character prefix of at most
// 65536 bytes followed by "... (truncated)".
std::string truncate_output(std::string text);

}  // namespace tessary
