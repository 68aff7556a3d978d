// The one set of cron rules of both programs: the five-field normalisation, the seven-field
// dialect (seconds, minutes, hours, day of month, month, day of week 1 = Sunday ... 7 = Saturday,
// optional year 1970-2100; day of month AND day of week) and the next occurrence in an IANA zone.
// Storage of next-run times and the wording around parse errors belong to the callers.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::cron {

inline constexpr int kMinYear = 1970;
inline constexpr int kMaxYear = 2100;

// Exactly five whitespace-separated fields: "0 " + trimmed expression + " *". Anything else is
// returned unchanged (not trimmed); the parser decides whether it is valid.
std::string to_cron7(std::string_view expression);

// A parsed six- or seven-field expression (or an @yearly/@monthly/@weekly/@daily/@hourly
// shorthand). Five-field expressions must go through to_cron7 first.
class CronExpression {
 public:
  // The error is the parser's message, e.g. "value 0 out of range 1-7 in the day-of-week field".
  static Result<CronExpression> parse(std::string_view expression);

  // The first occurrence strictly after the whole second containing `after_ms`, read in the wall
  // clock of `zone_name` (empty or unknown: UTC), as epoch milliseconds; none when no occurrence
  // is left before the end of 2100. A wall-clock time skipped by a daylight-saving change fires at
  // the first instant after the gap; a repeated one fires once, at its first occurrence.
  std::optional<std::int64_t> next_after(std::int64_t after_ms, std::string_view zone_name = {}) const;

 private:
  friend struct CronFieldParser;
  std::uint64_t seconds_ = 0;      // bit n: second n
  std::uint64_t minutes_ = 0;      // bit n: minute n
  std::uint32_t hours_ = 0;        // bit n: hour n
  std::uint32_t days_of_month_ = 0;  // bit n: day n (1-31)
  std::uint16_t months_ = 0;       // bit n: month n (1-12)
  std::uint8_t days_of_week_ = 0;  // bit n: weekday n (1 = Sunday ... 7 = Saturday)
  std::bitset<kMaxYear - kMinYear + 1> years_;
};

// Normalises, parses and finds the next run after now. Never fails: an expression that does not
// parse, or has no later occurrence, gives none. `timezone` as in CronExpression::next_after.
std::optional<std::int64_t> compute_next_run(std::string_view expression, std::optional<std::string_view> timezone);

// The same with an explicit "now" (epoch ms), for previews and tests.
std::optional<std::int64_t> compute_next_run_after(std::string_view expression,
                                                   std::optional<std::string_view> timezone, std::int64_t now_ms);

// True when `name` is a zone of the IANA database, matched exactly (letter case included).
bool is_known_timezone(std::string_view name);

// The IANA name of the host's zone: the zone a set TZ names (a name, ":" and a name, or a path
// under the zoneinfo folder), else the one /etc/localtime gives, else "UTC".
std::string system_timezone();

}  // namespace tessary::cron
