// Pieces of text the history generators share: random UUIDs, JSON string escaping and the
// timestamps of generated histories (every one in September or October 2025).
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tessary::bench {

inline std::string random_uuid(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::uint64_t> any;
  char text[40];
  const std::uint64_t a = any(rng), b = any(rng);
  std::snprintf(text, sizeof text, "%08" PRIx64 "-%04" PRIx64 "-4%03" PRIx64 "-a%03" PRIx64 "-%012" PRIx64, a >> 32,
                (a >> 16) & 0xffff, a & 0xfff, (b >> 48) & 0xfff, static_cast<std::uint64_t>(b & 0xffffffffffffULL));
  return text;
}

// The text as the inside of a JSON string.
inline std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\x1b': out += "\\u001b"; break;
      default: out += c;
    }
  }
  return out;
}

// RFC 3339 in UTC with milliseconds, for a time from 2025-09-01 (day 20332 since the epoch) to
// the end of October 2025.
inline std::string generated_timestamp(std::int64_t epoch_ms) {
  const std::int64_t seconds = epoch_ms / 1000;
  const std::int64_t day_of_period = seconds / 86400 - 20332;
  const int month = day_of_period < 30 ? 9 : 10;
  const int day = static_cast<int>(day_of_period < 30 ? day_of_period + 1 : day_of_period - 29);
  const std::int64_t in_day = seconds % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:%02d.%03dZ", month, day, static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60), static_cast<int>(epoch_ms % 1000));
  return text;
}

}  // namespace tessary::bench
