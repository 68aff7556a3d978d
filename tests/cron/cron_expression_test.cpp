// The cron rules: normalisation, the dialect's errors, and next runs across zones, month ends,
// leap years and daylight-saving changes. next_run_cases.json holds next runs that croner
// computed (7-part mode, Sunday = 1, day of month AND day of week); peer/next_runs.mjs recomputes
// them live when croner is installed there.
#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <cstdio>

#include "common/cron_expression.hpp"
#include "support/run_command.hpp"
#include "support/scoped_env.hpp"

namespace tessary::cron {
namespace {

// "2024-05-10T10:02:13.000Z" as epoch milliseconds.
std::int64_t ms_of(const std::string& iso) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // All seven parts must be read, so a time written without its milliseconds fails here instead of
  // passing with a zero.
  EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms), 7) << iso;
  const auto day = date::sys_days(date::year(y) / mo / d);
  // Whole days since the epoch plus the time of day: 10:02:13.000 adds ((10 * 60 + 2) * 60 + 13) *
  // 1000 = 36133000 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count() +
         ((h * 60LL + mi) * 60 + s) * 1000 + ms;
}

// Turns a run into text so that a mismatch shows readable times, and a missing run compares as
// "none" instead of needing a branch in each test.
std::string iso_of(std::optional<std::int64_t> ms) {
  if (!ms) return "none";
  return date::format("%FT%TZ", date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(*ms)));
}

// The view borrows the characters of the given string, so that string must outlive the call the
// view is passed to.
std::optional<std::string_view> zone_arg(const std::optional<std::string>& zone) {
  return zone ? std::optional<std::string_view>(*zone) : std::nullopt;
}

// --- normalisation ---------------------------------------------------------------------------

struct Cron7Case {
  std::string input;
  std::string expected;
};

class ToCron7 : public ::testing::TestWithParam<Cron7Case> {};

// Exactly five fields get "0 " in front for the seconds and " *" behind for the year. Their outer
// blanks are trimmed but inner ones stay, so a double space or a tab survives. Other field counts,
// shorthands and empty text come back untouched, leading blanks included.
TEST_P(ToCron7, NormalisesOnlyFiveFields) { EXPECT_EQ(to_cron7(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, ToCron7,
                         ::testing::Values(Cron7Case{"  */5 * * * *  ", "0 */5 * * * * *"},
                                           Cron7Case{"0  8 * *\t1", "0 0  8 * *\t1 *"},
                                           Cron7Case{"0 8 * * 0", "0 0 8 * * 0 *"},
                                           Cron7Case{" 30 0 8 * * mon-fri", " 30 0 8 * * mon-fri"},
                                           Cron7Case{"0 0 8 * * * 2030", "0 0 8 * * * 2030"},
                                           Cron7Case{"@daily", "@daily"}, Cron7Case{"", ""},
                                           Cron7Case{" 1 2 3 4 ", " 1 2 3 4 "}));

// --- errors ----------------------------------------------------------------------------------

struct ErrorCase {
  std::string expression;
  std::string error;
};

class ParseError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, NamesTheFieldAndTheCause) {
  // Parsing follows the same normalisation as real use, so a five-field "0 8 * * 0" arrives as "0
  // 0 8 * * 0 *" and fails on its day of week, not on its field count.
  auto parsed = CronExpression::parse(to_cron7(GetParam().expression));
  ASSERT_FALSE(parsed) << GetParam().expression;
  EXPECT_EQ(parsed.error(), GetParam().error);
  // The convenience call takes the raw expression and reports the same failure only as "no next
  // run", without the error text.
  EXPECT_EQ(compute_next_run(GetParam().expression, std::nullopt), std::nullopt);
}

// The widest step allowed is the number of values in the field: 60 for minutes, 31 for days, 131
// for the years 1970 to 2100. The huge steps sit near the 32-bit limit, where adding one to a
// start value could overflow: 2100 + 2147481548 is exactly 2^31. They must be refused before such
// a sum is made.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseError,
    ::testing::Values(
        ErrorCase{"", "expected 6 or 7 fields, found 0"}, ErrorCase{"   ", "expected 6 or 7 fields, found 0"},
        ErrorCase{"0 8 * *", "expected 6 or 7 fields, found 4"},
        ErrorCase{"1 2 3 4 5 6 7 8", "expected 6 or 7 fields, found 8"},
        ErrorCase{"0 8 * * 0", "value 0 out of range 1-7 in the day-of-week field"},
        ErrorCase{"0 0 8 * * 8", "value 8 out of range 1-7 in the day-of-week field"},
        ErrorCase{"60 * * * * *", "value 60 out of range 0-59 in the seconds field"},
        ErrorCase{"0 0 24 * * *", "value 24 out of range 0-23 in the hours field"},
        ErrorCase{"0 0 0 0 * *", "value 0 out of range 1-31 in the day-of-month field"},
        ErrorCase{"0 0 0 * 13 *", "value 13 out of range 1-12 in the month field"},
        ErrorCase{"0 0 0 * * * 1969", "value 1969 out of range 1970-2100 in the year field"},
        ErrorCase{"0 0 0 * * * 2101", "value 2101 out of range 1970-2100 in the year field"},
        ErrorCase{"0 99999999999 * * * *", "value 99999999999 out of range 0-59 in the minutes field"},
        ErrorCase{"0 0 0 * foo *", "invalid value 'foo' in the month field"},
        ErrorCase{"0 0 0 * * mo", "invalid value 'mo' in the day-of-week field"},
        ErrorCase{"0 0 0 L * *", "invalid value 'L' in the day-of-month field"},
        ErrorCase{"0 0 0 * * 2#1", "invalid value '2#1' in the day-of-week field"},
        ErrorCase{"0 -5 * * * *", "invalid value '' in the minutes field"},
        ErrorCase{"0 */0 * * * *", "invalid step '0' in the minutes field"},
        ErrorCase{"0 0 */2147483647 * *", "step 2147483647 out of range 1-31 in the day-of-month field"},
        ErrorCase{"0 0 1/2147483646 * *", "step 2147483646 out of range 1-31 in the day-of-month field"},
        ErrorCase{"0 0-59/2147483600 * * * *", "step 2147483600 out of range 1-60 in the minutes field"},
        ErrorCase{"0 0 0 * * * 2100/2147481548", "step 2147481548 out of range 1-131 in the year field"},
        ErrorCase{"0 0 0 * * * */132", "step 132 out of range 1-131 in the year field"},
        ErrorCase{"*/61 * * * * *", "step 61 out of range 1-60 in the seconds field"},
        ErrorCase{"0 */99999999999 * * * *", "step 99999999999 out of range 1-60 in the minutes field"},
        ErrorCase{"0 */+5 * * * *", "invalid step '+5' in the minutes field"},
        ErrorCase{"0 1/2/3 * * * *", "invalid step '2/3' in the minutes field"},
        ErrorCase{"0 /5 * * * *", "missing start before '/' in the minutes field"},
        ErrorCase{"0 5-1 * * * *", "range 5-1 runs backwards in the minutes field"},
        ErrorCase{"0 0 0 * * fri-mon", "range fri-mon runs backwards in the day-of-week field"},
        ErrorCase{"0 1,,2 * * * *", "empty item in the minutes field"},
        ErrorCase{"? * * * * *", "'?' is only allowed in the day-of-month and day-of-week fields, not in the seconds field"},
        ErrorCase{"@reboot", "unknown shorthand '@reboot'"}));

// --- next runs checked against croner --------------------------------------------------------

struct NextRunCase {
  std::string expression;
  // Empty when the expression is evaluated without a zone being given.
  std::optional<std::string> timezone;
  std::string now;
  // Epoch milliseconds; empty means that no run is left, which is a valid answer and not a failed
  // case.
  std::optional<std::int64_t> expected;
};

// GoogleTest finds these printers by argument type, so they have to stay in the same namespace as
// the case types. Without them a failure would show raw bytes.
void PrintTo(const NextRunCase& c, std::ostream* os) {
  *os << "'" << c.expression << "' in " << c.timezone.value_or("(none)") << " after " << c.now;
}
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "'" << c.expression << "'"; }
void PrintTo(const Cron7Case& c, std::ostream* os) { *os << "'" << c.input << "'"; }

// Built from the source directory set at build time, so the tests find their data from any working
// directory.
std::filesystem::path cron_test_dir() { return std::filesystem::path(TESSARY_SOURCE_DIR) / "tests" / "cron"; }

// Called while the parameterised tests are being registered, before any of them runs, and once
// more by the live test. Missing keys and unreadable JSON throw instead of quietly giving fewer
// cases.
std::vector<NextRunCase> load_peer_cases() {
  std::ifstream in(cron_test_dir() / "next_run_cases.json");
  const auto cases = nlohmann::json::parse(in);
  std::vector<NextRunCase> out;
  for (const auto& c : cases) {
    NextRunCase item{c.at("expression"), std::nullopt, c.at("now"), std::nullopt};
    // A JSON null leaves the field empty: no zone here, no next run on the line below.
    if (!c.at("timezone").is_null()) item.timezone = c.at("timezone").get<std::string>();
    if (!c.at("expected").is_null()) item.expected = c.at("expected").get<std::int64_t>();
    out.push_back(std::move(item));
  }
  return out;
}

class NextRunAgreesWithCroner : public ::testing::TestWithParam<NextRunCase> {};

TEST_P(NextRunAgreesWithCroner, Recorded) {
  const auto& c = GetParam();
  // The start time is passed in, so the result does not depend on the clock.
  const auto got = compute_next_run_after(c.expression, zone_arg(c.timezone), ms_of(c.now));
  EXPECT_EQ(iso_of(got), iso_of(c.expected))
      << "'" << c.expression << "' in " << c.timezone.value_or("(none)") << " after " << c.now;
}

INSTANTIATE_TEST_SUITE_P(Table, NextRunAgreesWithCroner, ::testing::ValuesIn(load_peer_cases()));

// Uses the same inputs as the recorded table but takes the expected values from croner as it runs
// now, so the recorded "expected" values play no part here.
TEST(NextRunAgreesWithCronerLive, EveryCase) {
  const auto script = cron_test_dir() / "peer" / "next_runs.mjs";
  // Looks for the installed package, not the script, and skips the test so that a machine without
  // it still passes.
  if (!std::filesystem::exists(cron_test_dir() / "peer" / "node_modules" / "croner")) {
    GTEST_SKIP() << "croner is not installed: run `npm ci` in tests/cron/peer";
  }
  const auto run = testing::run_command({"node", script.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto croner = nlohmann::json::parse(run.out);
  const auto cases = load_peer_cases();
  // The answers carry no key and are matched to the cases by position, so the counts must agree
  // before the loop indexes both lists.
  ASSERT_EQ(croner.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::optional<std::int64_t> theirs;
    // Anything but a number leaves this empty, which compares as "no next run".
    if (croner[i].is_number()) theirs = croner[i].get<std::int64_t>();
    EXPECT_EQ(iso_of(compute_next_run_after(c.expression, zone_arg(c.timezone), ms_of(c.now))), iso_of(theirs))
        << "'" << c.expression << "' in " << c.timezone.value_or("(none)") << " after " << c.now;
  }
}

// --- the dialect beyond what croner reads the same way ---------------------------------------

class OwnNextRun : public ::testing::TestWithParam<NextRunCase> {};

TEST_P(OwnNextRun, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(iso_of(compute_next_run_after(c.expression, zone_arg(c.timezone), ms_of(c.now))), iso_of(c.expected))
      << "'" << c.expression << "' after " << c.now;
}

// Builds a row from readable times. The zone comes last here because most rows have none, although
// it is the second member of the struct.
NextRunCase own(std::string expression, std::string now, std::optional<std::string> expected,
                std::optional<std::string> zone = std::nullopt) {
  return {std::move(expression), std::move(zone), now, expected ? std::optional(ms_of(*expected)) : std::nullopt};
}

// Days of month and week must both match. In 2090-2100 a 29 February exists only in 2092, a
// Friday, and 2096, a Wednesday, so asking for a Monday (2) finds nothing; 2100 is no leap year.
// The search is also strictly after its start: from 2100-01-01T00:00:00 the run at that very
// moment does not count, and the next would fall in 2101.
INSTANTIATE_TEST_SUITE_P(
    Table, OwnNextRun,
    ::testing::Values(
        // names in lists and ranges, any letter case, the forms tues and thurs, full names
        own("0 0 6 * * tues,thurs", "2024-05-10T00:00:00.000Z", "2024-05-14T06:00:00.000Z"),
        own("0 0 6 * * Sunday,SATURDAY", "2024-05-08T00:00:00.000Z", "2024-05-11T06:00:00.000Z"),
        own("0 0 6 1 January-March *", "2024-05-08T00:00:00.000Z", "2025-01-01T06:00:00.000Z"),
        own("0 0 6 1 jan,Jul *", "2024-05-08T00:00:00.000Z", "2024-07-01T06:00:00.000Z"),
        // 7 is Saturday; a step from a value runs to the end of the field
        own("0 7 * * 7", "2024-05-08T00:00:00.000Z", "2024-05-11T07:00:00.000Z"),
        own("0 50/4 * * * *", "2024-05-08T00:58:01.000Z", "2024-05-08T01:50:00.000Z"),
        own("@DAILY", "2024-05-08T10:00:00.000Z", "2024-05-09T00:00:00.000Z"),
        // a step as wide as its field keeps only the start
        own("*/60 0 0 */31 * *", "2024-05-08T00:00:00.000Z", "2024-06-01T00:00:00.000Z"),
        // no occurrence left before the end of 2100
        own("0 0 0 29 2 2 2090-2100", "2024-05-08T00:00:00.000Z", std::nullopt),
        own("0 0 0 31 2 *", "2024-05-08T00:00:00.000Z", std::nullopt),
        own("0 0 0 1 1 * 2100", "2099-05-08T00:00:00.000Z", "2100-01-01T00:00:00.000Z"),
        own("0 0 0 1 1 *", "2100-01-01T00:00:00.000Z", std::nullopt)));

// Interval expressions through a daylight-saving change: a skipped stretch fires once at its end,
// a repeated stretch fires once, on its first pass.
std::vector<std::string> runs_from(const std::string& expression, const std::string& zone, const std::string& from,
                                   int count) {
  auto parsed = CronExpression::parse(to_cron7(expression));
  EXPECT_TRUE(parsed) << parsed.error();
  std::vector<std::string> out;
  std::optional<std::int64_t> at = ms_of(from);
  // Stops after the first missing run, which is still recorded as "none", so the list may be
  // shorter than the count.
  for (int i = 0; i < count && at; ++i) {
    // Each run becomes the start of the next search. This moves forward only because next_after
    // never returns the time it was given.
    at = parsed->next_after(*at, zone);
    out.push_back(iso_of(at));
  }
  return out;
}

// Berlin's clocks go back from 03:00 to 02:00 at 01:00Z. The first pass of 02:00 to 02:45 is
// 00:00Z to 00:45Z; the second, from 01:00Z, is passed over. The next run is 02:00 on the
// following day, by then 01:00Z.
TEST(DaylightSaving, RepeatedHourRunsOnceOnItsFirstPass) {
  EXPECT_EQ(runs_from("*/15 2 * * *", "Europe/Berlin", "2024-10-26T23:59:00.000Z", 5),
            (std::vector<std::string>{"2024-10-27T00:00:00.000Z", "2024-10-27T00:15:00.000Z",
                                      "2024-10-27T00:30:00.000Z", "2024-10-27T00:45:00.000Z",
                                      "2024-10-28T01:00:00.000Z"}));
}

// Clocks jump from 02:00 to 03:00 at 01:00Z, so the four quarter-hours of that night do not exist.
// They collapse into one run at 01:00Z, and the next day's 02:00 is 00:00Z in summer time.
TEST(DaylightSaving, SkippedHourRunsOnceWhenTheGapEnds) {
  EXPECT_EQ(runs_from("*/15 2 * * *", "Europe/Berlin", "2024-03-30T23:59:00.000Z", 3),
            (std::vector<std::string>{"2024-03-31T01:00:00.000Z", "2024-04-01T00:00:00.000Z",
                                      "2024-04-01T00:15:00.000Z"}));
}

// The run skips 01:59:59Z, still 02:59:59 on the second pass, and resumes at 02:00:00Z, which is
// 03:00:00 local time.
TEST(DaylightSaving, EverySecondWaitsOutTheSecondPassOfTheRepeatedHour) {
  // 01:59:58Z is 02:59:58 on the second pass; every 02:xx time already ran on the first pass.
  EXPECT_EQ(runs_from("* * * * * *", "Europe/Berlin", "2024-10-27T01:59:58.000Z", 3),
            (std::vector<std::string>{"2024-10-27T02:00:00.000Z", "2024-10-27T02:00:01.000Z",
                                      "2024-10-27T02:00:02.000Z"}));
}

TEST(NextRun, IsInTheFutureOnWholeSeconds) {
  // Read before the call, so the run must be later than this even if the clock moves on in
  // between.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto next = compute_next_run("* * * * * *", "Europe/Berlin");
  ASSERT_TRUE(next);
  EXPECT_GT(*next, before);
  EXPECT_EQ(*next % 1000, 0);
  // The next whole second is at most 1000 ms away; the other 1000 ms allow for a delay between
  // reading the clock and the call.
  EXPECT_LE(*next - before, 2000);
}

// Zone names are case-sensitive, and the empty name is unknown rather than standing for the host's
// zone.
TEST(Zones, KnownOnlyByTheirExactName) {
  EXPECT_TRUE(is_known_timezone("Europe/Berlin"));
  EXPECT_FALSE(is_known_timezone("europe/berlin"));
  EXPECT_FALSE(is_known_timezone(""));
  EXPECT_FALSE(system_timezone().empty());
}

// The zone /etc/localtime names, as the host was set up; "UTC" when it names none.
std::string localtime_zone() {
  // The error_code form does not throw. If the path is missing or is no link, the target is empty,
  // the search below finds nothing and "UTC" is returned.
  std::error_code error;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).string();
  const auto at = target.find("zoneinfo/");
  // Skips the nine characters of "zoneinfo/", so "/usr/share/zoneinfo/Asia/Tokyo" gives
  // "Asia/Tokyo".
  return at == std::string::npos ? "UTC" : target.substr(at + 9);
}

struct TzCase {
  const char* label;
  const char* tz;  // nullptr: unset
  const char* zone;  // nullptr: the host's own zone
};

class HostZone : public ::testing::TestWithParam<TzCase> {};

TEST_P(HostZone, ASetTzDecidesAndAnUnusableOneFallsBack) {
  // Has to be in place before system_timezone is called and stays set until the test body ends.
  tessary::testing::ScopedEnv tz("TZ", GetParam().tz);
  // Rows without a zone compare with the link read directly by localtime_zone, so they hold on
  // hosts in different zones.
  EXPECT_EQ(system_timezone(), GetParam().zone ? std::string(GetParam().zone) : localtime_zone());
}

// A leading colon is dropped, and a path counts only if it still lies inside the zoneinfo folder
// once its dots are resolved. "path_above" resolves to /usr/share/zoneinfo.bak/Asia/Taipei, which
// shares the folder's leading characters but is outside it, so comparing bare text prefixes would
// wrongly accept it. An empty TZ behaves like an unset one.
INSTANTIATE_TEST_SUITE_P(
    Table, HostZone,
    ::testing::Values(TzCase{"name", "Asia/Taipei", "Asia/Taipei"},
                      TzCase{"colon_name", ":Europe/Berlin", "Europe/Berlin"},
                      TzCase{"path", "/usr/share/zoneinfo/America/New_York", "America/New_York"},
                      TzCase{"colon_path", ":/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
                      TzCase{"dotted_path", "/usr/share/zoneinfo/Asia/../Asia/Tokyo", "Asia/Tokyo"},
                      TzCase{"unknown_name", "Mars/Olympus", nullptr},
                      TzCase{"wrong_case", "asia/taipei", nullptr},
                      TzCase{"posix_rule", "CST-8", nullptr},
                      TzCase{"path_elsewhere", "/etc/hostname", nullptr},
                      TzCase{"path_above", "/usr/share/zoneinfo/../zoneinfo.bak/Asia/Taipei", nullptr},
                      TzCase{"empty", "", nullptr},
                      TzCase{"unset", nullptr, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace tessary::cron
