// Parsing works field by field into bit sets; the search walks the wall clock of the zone from
// the largest field down (year, month, day, hour, minute, second), jumping over whole units that
// cannot match, and only then maps the wall-clock time to an instant.
#include "common/cron_expression.hpp"

#include <date/tz.h>
// The POSIX-rule header names hh_mm_ss unqualified once, which C++20's std::chrono makes
// ambiguous; it means date's. (The alias keeps its one qualified use, date::hh_mm_ss, valid.)
namespace date {
namespace date = ::date;
}
// The macro turns an already qualified date::hh_mm_ss into date::date::hh_mm_ss, which the alias
// above lets resolve. It is undefined right after the include so that date::hh_mm_ss further down
// is left alone.
#define hh_mm_ss date::hh_mm_ss
#include <date/ptz.h>
#undef hh_mm_ss

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace tessary::cron {
namespace {

using namespace std::chrono;

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// Runs of whitespace count as one separator, and blank text gives no fields. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = text.find_first_not_of(kWhitespace);
  while (pos != std::string_view::npos) {
    std::size_t end = text.find_first_of(kWhitespace, pos);
    fields.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? end : text.find_first_not_of(kWhitespace, end);
  }
  return fields;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters because std::tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Both bounds are inclusive. They also define what "*" covers and the widest step allowed. A null
// name_to_value means that the field takes digits only.
struct FieldSpec {
  const char* name;
  int min;
  int max;
  bool allows_question_mark;
  int (*name_to_value)(std::string_view lowered);  // -1 when not a name of this field
};

// Expects lowercase input, as parse_value supplies. The index counts from 0 and months from 1, so
// "mar" at index 2 gives 3.
int month_from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kShort = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 12> kLong = {"january", "february", "march",     "april",
                                                              "may",     "june",     "july",      "august",
                                                              "september", "october", "november", "december"};
  for (std::size_t i = 0; i < 12; ++i) {
    if (name == kShort[i] || name == kLong[i]) return static_cast<int>(i) + 1;
  }
  return -1;
}

// Sunday is 1 and Saturday 7, the same scale as digits in this field. weekday_of must keep to it
// too, because next_after tests its result against the bits built from these values.
int weekday_from_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    int value;
  };
  static constexpr std::array<Entry, 16> kNames = {{{"sun", 1},      {"sunday", 1},    {"mon", 2},     {"monday", 2},
                                                    {"tue", 3},      {"tues", 3},      {"tuesday", 3}, {"wed", 4},
                                                    {"wednesday", 4}, {"thu", 5},      {"thurs", 5},   {"thursday", 5},
                                                    {"fri", 6},      {"friday", 6},    {"sat", 7},     {"saturday", 7}}};
  for (const auto& entry : kNames) {
    if (name == entry.name) return entry.value;
  }
  return -1;
}

constexpr FieldSpec kSeconds{"seconds", 0, 59, false, nullptr};
constexpr FieldSpec kMinutes{"minutes", 0, 59, false, nullptr};
constexpr FieldSpec kHours{"hours", 0, 23, false, nullptr};
constexpr FieldSpec kDayOfMonth{"day-of-month", 1, 31, true, nullptr};
constexpr FieldSpec kMonth{"month", 1, 12, false, month_from_name};
constexpr FieldSpec kDayOfWeek{"day-of-week", 1, 7, true, weekday_from_name};
constexpr FieldSpec kYear{"year", kMinYear, kMaxYear, false, nullptr};

// Values of one field as a list of flags indexed by value.
using FieldValues = std::array<bool, kMaxYear + 1>;

Result<int> parse_value(std::string_view text, const FieldSpec& spec) {
  int value = -1;
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflowing number leaves value at -1, so it is set just past the maximum. The range
    // check below then reports "99999999999" as out of range instead of as an invalid value.
    if (ec != std::errc() || ptr != text.data() + text.size()) value = spec.max + 1;  // too long to hold
  } else if (spec.name_to_value != nullptr) {
    value = spec.name_to_value(lower(text));
    if (value < 0) return fail(fmt::format("invalid value '{}' in the {} field", text, spec.name));
  } else {
    return fail(fmt::format("invalid value '{}' in the {} field", text, spec.name));
  }
  if (value < spec.min || value > spec.max) {
    return fail(fmt::format("value {} out of range {}-{} in the {} field", text, spec.min, spec.max, spec.name));
  }
  return value;
}

// Handles one item between commas: "*", "?", a value or a range, each with an optional "/step". It
// only sets flags and clears none, so the items of a list add up and duplicates do no harm.
// "10-30/10" in the minutes field sets 10, 20 and 30.
Status parse_item(std::string_view item, const FieldSpec& spec, FieldValues& values) {
  if (item.empty()) return fail(fmt::format("empty item in the {} field", spec.name));
  std::string_view base = item;
  std::optional<int> step;
  if (auto slash = item.find('/'); slash != std::string_view::npos) {
    base = item.substr(0, slash);
    std::string_view step_text = item.substr(slash + 1);
    const bool digits = !step_text.empty() && std::all_of(step_text.begin(), step_text.end(),
                                                          [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return fail(fmt::format("invalid step '{}' in the {} field", step_text, spec.name));
    // A step wider than the field fires once at most; wider ones are refused like values out of
    // range, which also keeps the walk over the field's values from overflowing.
    const int width = spec.max - spec.min + 1;
    int parsed = 0;
    auto [ptr, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), parsed);
    if (ec != std::errc() || ptr != step_text.data() + step_text.size()) parsed = width + 1;  // too long to hold
    // A step of 0 has to be refused here: the loop at the end would never advance or meet its stop
    // condition.
    if (parsed == 0) return fail(fmt::format("invalid step '{}' in the {} field", step_text, spec.name));
    if (parsed > width) {
      return fail(fmt::format("step {} out of range 1-{} in the {} field", step_text, width, spec.name));
    }
    step = parsed;
    if (base.empty()) return fail(fmt::format("missing start before '/' in the {} field", spec.name));
  }

  // These defaults are the whole field and stay in force for "*" and "?", which therefore mean the
  // same once "?" has been allowed.
  int low = spec.min;
  int high = spec.max;
  if (base == "*" || base == "?") {
    if (base == "?" && !spec.allows_question_mark) {
      return fail(fmt::format("'?' is only allowed in the day-of-month and day-of-week fields, not in the {} field",
                              spec.name));
    }
  } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
    auto first = parse_value(base.substr(0, dash), spec);
    if (!first) return fail(first.error());
    auto last = parse_value(base.substr(dash + 1), spec);
    if (!last) return fail(last.error());
    // Ranges do not wrap around. "mon-fri" is 2 to 6 and accepted, while "fri-mon" is 6 to 2 and
    // refused.
    if (*first > *last) return fail(fmt::format("range {} runs backwards in the {} field", base, spec.name));
    low = *first;
    high = *last;
  } else {
    auto value = parse_value(base, spec);
    if (!value) return fail(value.error());
    low = *value;
    // A single value with a step runs on to the field's maximum: "5/15" in the minutes field sets
    // 5, 20, 35 and 50. Without a step it sets just itself.
    high = step ? spec.max : *value;
  }
  const int stride = step.value_or(1);
  for (int v = low;; v += stride) {
    values[static_cast<std::size_t>(v)] = true;
    // Testing the remaining distance before adding keeps v from passing high, and so from indexing
    // beyond the field. For "50-59/5", v stops at 55 because 59 - 55 is less than 5.
    if (high - v < stride) break;
  }
  return {};
}

// Each comma must have an item on both sides: "1," yields an empty last item, which parse_item
// refuses. The first bad item ends the parse.
Result<FieldValues> parse_field(std::string_view text, const FieldSpec& spec) {
  FieldValues values{};
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto ok = parse_item(item, spec, values); !ok) return fail(ok.error());
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

// Bit v stands for value v itself, so bit 0 stays clear in fields that start at 1. Bits must have
// more than spec.max bits: 59 needs the 64-bit type, and 31 just fits the 32-bit one.
template <typename Bits>
Bits to_bits(const FieldValues& values, const FieldSpec& spec) {
  Bits bits = 0;
  for (int v = spec.min; v <= spec.max; ++v) {
    if (values[static_cast<std::size_t>(v)]) bits = static_cast<Bits>(bits | (Bits{1} << v));
  }
  return bits;
}

// The smallest set bit at or above `from`, or -1.
template <typename Bits>
int next_bit(Bits bits, int from) {
  // Nothing can be set beyond the type's width, and shifting the 64-bit value by 64 or more would
  // be undefined.
  if (from >= static_cast<int>(sizeof(Bits) * 8)) return -1;
  auto rest = static_cast<std::uint64_t>(bits) >> from;
  if (rest == 0) return -1;
  // The count of trailing zeros is the distance from `from`. With bits 10 and 40 set and from =
  // 11, the shifted value has its lowest bit at 29, giving 40.
  return from + std::countr_zero(rest);
}

// Where the system's zone files live (the zone database is the system's own).
constexpr const char* kZoneInfoFolder = "/usr/share/zoneinfo";

// locate_zone throws for a name it does not know; that becomes null here, as does an empty name.
// ZoneRules treats a null zone as UTC.
const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A zone's rules. The system's zone files list transitions only up to some year (often 2037) and
// give the rule that follows as a POSIX TZ string at their end, which the database reader skips;
// past the last listed transition that rule is used, so daylight saving goes on after 2037.
class ZoneRules {
 public:
  explicit ZoneRules(const date::time_zone* zone) : zone_(zone) {
    if (zone_ == nullptr) return;
    // A date this far ahead falls into the last interval the database knows, so last.begin is the
    // final listed transition.
    const auto last = zone_->get_info(date::sys_days(date::year(2400) / 1 / 1));
    if (last.begin <= date::sys_days(date::year(1970) / 1 / 1)) return;  // no transitions at all
    std::string footer = read_footer(std::string(zone_->name()));
    if (footer.empty()) return;
    try {
      later_.emplace(footer);
      // The day's margin leaves the instants around the last listed transition to the database,
      // and the footer rule takes over only after it.
      later_from_ = last.begin + date::days(1);
    } catch (const std::exception&) {
      // If the footer cannot be parsed, the database goes on answering for all times.
      later_.reset();
    }
  }

  std::chrono::seconds offset_at(sys_seconds t) const {
    if (zone_ == nullptr) return std::chrono::seconds(0);
    if (later_ && t >= later_from_) return later_->get_info(t).offset;
    return zone_->get_info(t).offset;
  }

  date::local_seconds to_local(sys_seconds t) const {
    // local_seconds holds the wall clock as a plain count of seconds, so converting is just adding
    // the offset in force at that instant.
    return date::local_seconds(t.time_since_epoch() + offset_at(t));
  }

  // First instant of a wall-clock time: unique, the earlier of a repeated pair, or the end of a gap.
  sys_seconds first_instant(date::local_seconds t) const {
    if (zone_ == nullptr) return sys_seconds(t.time_since_epoch());
    // Here t is wall-clock time read as if it were UTC, so it can differ from the true instant by
    // the zone's offset. Offsets are shorter than a day, so the extra day ensures that the instant
    // itself lies past later_from_.
    const bool use_later = later_ && sys_seconds(t.time_since_epoch()) >= later_from_ + date::days(1);
    const date::local_info info = use_later ? later_->get_info(t) : zone_->get_info(t);
    // If clocks jump from 02:00 to 03:00, a job set for 02:30 gets the instant of the jump, which
    // the wall clock shows as 03:00.
    if (info.result == date::local_info::nonexistent) return info.second.begin;
    // For a repeated time, info.first describes the earlier pass. If the offset goes from -4 to -5
    // hours, 01:30 becomes 05:30 UTC and not 06:30.
    return sys_seconds(t.time_since_epoch()) - info.first.offset;
  }

 private:
  // Returns the text between the last two newlines of the zone file, or an empty string if the
  // file cannot be opened or does not end that way. Reading the last 256 bytes is enough for a
  // rule of ordinary length. The check for a zero byte rejects binary data that happens to sit
  // between two newlines.
  static std::string read_footer(const std::string& name) {
    std::ifstream in(std::string(kZoneInfoFolder) + "/" + name, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    const std::streamoff tail = std::min<std::streamoff>(size, 256);
    in.seekg(size - tail);
    std::string end(static_cast<std::size_t>(tail), '\0');
    in.read(end.data(), tail);
    if (end.size() < 2 || end.back() != '\n') return {};
    // The search starts before the closing newline. For a 22-character rule enclosed by newlines
    // in a 24-byte tail, it starts at 22 and finds 0, and the length below is 24 - 0 - 2 = 22.
    const auto start = end.rfind('\n', end.size() - 2);
    if (start == std::string::npos) return {};
    std::string footer = end.substr(start + 1, end.size() - start - 2);
    // Only a rule with daylight saving matters here (it has a comma-separated change rule).
    if (footer.find(',') == std::string::npos || footer.find('\0') != std::string::npos) return {};
    return footer;
  }

  const date::time_zone* zone_ = nullptr;
  std::optional<Posix::time_zone> later_;
  // Has a meaning only while later_ holds a rule.
  sys_seconds later_from_{};
};

// Builds the rules of a zone once, under the lock, so its file is read a single time. The map is
// never freed and holds pointers, so a returned reference stays valid while other zones are added
// and until the program ends. Null has its own entry, which is UTC.
const ZoneRules& rules_for(const date::time_zone* zone) {
  static std::mutex mutex;
  static auto* cache = new std::map<const date::time_zone*, std::unique_ptr<ZoneRules>>();
  std::lock_guard lock(mutex);
  auto& slot = (*cache)[zone];
  if (!slot) slot = std::make_unique<ZoneRules>(zone);
  return *slot;
}

}  // namespace

// Expects at most seven fields with seconds first; CronExpression::parse checks the count. Fields
// are parsed from left to right, and the first bad one supplies the error.
struct CronFieldParser {
  static Result<CronExpression> parse(const std::vector<std::string_view>& fields) {
    CronExpression expr;
    const std::array<const FieldSpec*, 7> specs = {&kSeconds, &kMinutes, &kHours, &kDayOfMonth,
                                                   &kMonth,   &kDayOfWeek, &kYear};
    std::array<FieldValues, 7> parsed{};
    for (std::size_t i = 0; i < 7; ++i) {
      // An expression of six fields has no year, which then means every year.
      std::string_view text = i < fields.size() ? fields[i] : std::string_view("*");
      auto values = parse_field(text, *specs[i]);
      if (!values) return fail(values.error());
      parsed[i] = *values;
    }
    expr.seconds_ = to_bits<std::uint64_t>(parsed[0], kSeconds);
    expr.minutes_ = to_bits<std::uint64_t>(parsed[1], kMinutes);
    expr.hours_ = to_bits<std::uint32_t>(parsed[2], kHours);
    expr.days_of_month_ = to_bits<std::uint32_t>(parsed[3], kDayOfMonth);
    expr.months_ = to_bits<std::uint16_t>(parsed[4], kMonth);
    expr.days_of_week_ = to_bits<std::uint8_t>(parsed[5], kDayOfWeek);
    // Years are too large for a bit set indexed by value, so they are shifted: index 0 is
    // kMinYear.
    for (int year = kMinYear; year <= kMaxYear; ++year) {
      expr.years_[static_cast<std::size_t>(year - kMinYear)] = parsed[6][static_cast<std::size_t>(year)];
    }
    return expr;
  }
};

std::string to_cron7(std::string_view expression) {
  auto fields = split_fields(expression);
  if (fields.size() != 5) return std::string(expression);
  std::size_t first = expression.find_first_not_of(kWhitespace);
  std::size_t last = expression.find_last_not_of(kWhitespace);
  return "0 " + std::string(expression.substr(first, last - first + 1)) + " *";
}

// Five fields are refused here, so such expressions must go through to_cron7 first. A shorthand
// must stand alone, and its case does not matter.
Result<CronExpression> CronExpression::parse(std::string_view expression) {
  auto fields = split_fields(expression);
  if (fields.size() == 1 && fields[0].starts_with('@')) {
    // The leading zeros pin the seconds and smaller units, so that each fires once per period.
    // "@weekly" has weekday 1, which is Sunday midnight.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kShorthands = {{
        {"@yearly", "0 0 0 1 1 * *"},
        {"@monthly", "0 0 0 1 * * *"},
        {"@weekly", "0 0 0 * * 1 *"},
        {"@daily", "0 0 0 * * * *"},
        {"@hourly", "0 0 * * * * *"},
    }};
    std::string name = lower(fields[0]);
    for (const auto& [shorthand, full] : kShorthands) {
      if (name == shorthand) return CronFieldParser::parse(split_fields(full));
    }
    return fail(fmt::format("unknown shorthand '{}'", fields[0]));
  }
  if (fields.size() != 6 && fields.size() != 7) {
    return fail(fmt::format("expected 6 or 7 fields, found {}", fields.size()));
  }
  return CronFieldParser::parse(fields);
}

namespace {

// The day may briefly be one past the end of its month while next_after advances; the search
// corrects that before using it as a date.
struct WallClock {
  int year, month, day, hour, minute, second;
};

unsigned days_in(int year, int month) {
  return static_cast<unsigned>(
      (date::year(year) / date::month(static_cast<unsigned>(month)) / date::last).day());
}

// Weekday in this dialect's numbering: 1 = Sunday ... 7 = Saturday.
int weekday_of(int year, int month, int day) {
  date::weekday wd{date::sys_days(date::year(year) / month / day)};
  // c_encoding counts from Sunday as 0, hence the added 1.
  return static_cast<int>(wd.c_encoding()) + 1;
}

}  // namespace

// Returns the first matching whole second strictly later than after_ms, or nothing if none is left
// up to kMaxYear. An unknown or empty zone name is taken as UTC.
std::optional<std::int64_t> CronExpression::next_after(std::int64_t after_ms, std::string_view zone_name) const {
  const date::time_zone* zone = find_zone(zone_name);
  // Rounds down, also before 1970. For 1500 ms this is second 1, so the earliest possible answer
  // is 2000 ms.
  const sys_seconds now_floor = floor<seconds>(sys_time<milliseconds>(milliseconds(after_ms)));

  // Searching from the wall-clock second after "now" in local time is enough: any earlier wall
  // time maps to an instant at or before now (the local-to-instant map used below never decreases).
  const ZoneRules& rules = rules_for(zone);
  auto to_local = [&](sys_seconds t) { return rules.to_local(t); };
  auto to_instant = [&](date::local_seconds t) { return rules.first_instant(t); };

  date::local_seconds start = to_local(now_floor) + seconds(1);
  // Each round either returns or moves `start` forward; rejected candidates only occur inside a
  // repeated or skipped stretch of wall-clock time, which is bounded.
  for (int round = 0; round < 200000; ++round) {
    const auto day_point = date::floor<date::days>(start);
    const date::year_month_day ymd{day_point};
    const date::hh_mm_ss<seconds> hms{start - day_point};
    WallClock w{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};

    bool found = false;
    // Every correction raises one unit, resets the smaller ones to their lowest value and starts
    // again from the year, because a carry can make a larger unit stop matching. The first time to
    // pass all the checks is thus the earliest match.
    while (!found) {
      // This also ends the search for dates that never occur, such as 30 February.
      if (w.year > kMaxYear) return std::nullopt;
      if (w.year < kMinYear || !years_[static_cast<std::size_t>(w.year - kMinYear)]) {
        int next = w.year < kMinYear ? kMinYear : w.year + 1;
        while (next <= kMaxYear && !years_[static_cast<std::size_t>(next - kMinYear)]) ++next;
        w = {next, 1, 1, 0, 0, 0};
        continue;
      }
      // The result differs from w.month both when a later month matches and when none is left this
      // year (-1).
      if (int m = next_bit(months_, w.month); m != w.month) {
        w = m < 0 ? WallClock{w.year + 1, 1, 1, 0, 0, 0} : WallClock{w.year, m, 1, 0, 0, 0};
        continue;
      }
      // Catches the day + 1 carries below, and must come before weekday_of, which needs a real
      // date.
      if (w.day > static_cast<int>(days_in(w.year, w.month))) {
        w = w.month == 12 ? WallClock{w.year + 1, 1, 1, 0, 0, 0} : WallClock{w.year, w.month + 1, 1, 0, 0, 0};
        continue;
      }
      // Both day fields must match, whereas traditional cron accepts either when both are
      // restricted. "0 0 0 13 * 6 *" fires only on a Friday the 13th.
      if (!(days_of_month_ & (1u << w.day)) || !(days_of_week_ & (1u << weekday_of(w.year, w.month, w.day)))) {
        w = {w.year, w.month, w.day + 1, 0, 0, 0};
        continue;
      }
      if (int h = next_bit(hours_, w.hour); h != w.hour) {
        w = h < 0 ? WallClock{w.year, w.month, w.day + 1, 0, 0, 0} : WallClock{w.year, w.month, w.day, h, 0, 0};
        continue;
      }
      // With no matching minute left in the hour, the search moves to the next hour, or from hour
      // 23 to the next day.
      if (int mi = next_bit(minutes_, w.minute); mi != w.minute) {
        if (mi < 0) {
          w = w.hour == 23 ? WallClock{w.year, w.month, w.day + 1, 0, 0, 0}
                           : WallClock{w.year, w.month, w.day, w.hour + 1, 0, 0};
        } else {
          w = {w.year, w.month, w.day, w.hour, mi, 0};
        }
        continue;
      }
      if (int s = next_bit(seconds_, w.second); s != w.second) {
        if (s >= 0) {
          // Seconds are the smallest unit, so there is nothing below them to reset.
          w.second = s;
        } else if (w.minute < 59) {
          w = {w.year, w.month, w.day, w.hour, w.minute + 1, 0};
        } else if (w.hour < 23) {
          w = {w.year, w.month, w.day, w.hour + 1, 0, 0};
        } else {
          w = {w.year, w.month, w.day + 1, 0, 0, 0};
        }
        continue;
      }
      found = true;
    }

    const date::local_seconds candidate = date::local_days(date::year(w.year) / w.month / w.day) + hours(w.hour) +
                                    minutes(w.minute) + seconds(w.second);
    const sys_seconds instant = to_instant(candidate);
    // In the second pass of a repeated hour, candidates map to the first pass and are not later
    // than now, so they are rejected. A job at 01:30 therefore does not fire again when 01:30
    // comes round a second time.
    if (instant > now_floor) return duration_cast<milliseconds>(instant.time_since_epoch()).count();
    start = candidate + seconds(1);
  }
  return std::nullopt;
}

// Invalid expressions and those with no run left both give nothing, so a caller cannot tell them
// apart. Without a timezone the search uses UTC, not the system's zone.
std::optional<std::int64_t> compute_next_run_after(std::string_view expression,
                                                   std::optional<std::string_view> timezone, std::int64_t now_ms) {
  auto parsed = CronExpression::parse(to_cron7(expression));
  if (!parsed) return std::nullopt;
  return parsed->next_after(now_ms, timezone.value_or(std::string_view{}));
}

std::optional<std::int64_t> compute_next_run(std::string_view expression, std::optional<std::string_view> timezone) {
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return compute_next_run_after(expression, timezone, now);
}

// An empty name is not known, even though next_after accepts it as UTC.
bool is_known_timezone(std::string_view name) { return find_zone(name) != nullptr; }

namespace {

// The zone a set TZ names: an IANA name ("Asia/Taipei"), the same with a leading ':', or the path
// of a zone file under the zoneinfo folder ("/usr/share/zoneinfo/Asia/Taipei"). Anything else
// (unset, empty, a POSIX rule such as "CST-8", an unknown name, a file elsewhere) names none.
std::optional<std::string> zone_named_by_tz() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return std::nullopt;
  std::string_view name(tz);
  if (name.starts_with(':')) name.remove_prefix(1);
  std::string candidate(name);
  if (name.starts_with('/')) {
    // Normalizing first resolves any ".." inside the path. A path that leaves the folder then
    // shows up as a relative path starting with "..", and names no zone.
    const auto path = std::filesystem::path(name).lexically_normal();
    const auto relative = path.lexically_relative(kZoneInfoFolder);
    if (relative.empty() || relative.native().starts_with("..")) return std::nullopt;
    candidate = relative.generic_string();
  }
  if (find_zone(candidate) == nullptr) return std::nullopt;
  return candidate;
}

}  // namespace

// A zone named by TZ comes first, then the one the system is set to. If that lookup throws or
// gives null, the answer is "UTC", so the result is never empty.
std::string system_timezone() {
  if (auto named = zone_named_by_tz()) return *named;
  try {
    if (const date::time_zone* zone = date::current_zone()) return std::string(zone->name());
  } catch (const std::exception&) {
  }
  return "UTC";
}

}  // namespace tessary::cron
