// The performance log service: one file per UTC day in "perf-logs", appended only, whatever the
// page sends besides its lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/account_services.hpp"
#include "support/temp_home.hpp"

namespace tessary::app {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// 2026-03-14T23:59:58Z and two seconds later.
const Clock::time_point kBeforeMidnight = Clock::from_time_t(1773532798);
// Four seconds carry 23:59:58 over midnight to 00:00:02 on 15 March UTC, so the two instants
// belong to different days.
const Clock::time_point kAfterMidnight = kBeforeMidnight + std::chrono::seconds(4);

// A file that cannot be opened reads as "", so comparing it with expected text fails instead of
// throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory iteration has no fixed order; sorting makes the result comparable.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class PerfLog : public ::testing::Test {
 protected:
  testing::TempHome home_;
  // Must stay below home_: members are initialised in declaration order, and this one calls it.
  std::filesystem::path data_ = home_.data_dir();
  // Makes the data folder but not "perf-logs", which the service has to create itself with the
  // mode checked below.
  void SetUp() override { std::filesystem::create_directories(data_); }
};

TEST_F(PerfLog, AppendsToTheDaysFileWhateverNameThePageSends) {
  auto first = append_perf_log(data_, {{"lines", {"[t1] +0.1min | loop_warn | a"}}}, kBeforeMidnight);
  ASSERT_TRUE(first) << first.error();
  // The extra keys try to steer the write to another file. They must be ignored without making the
  // call fail.
  auto second = append_perf_log(
      data_, {{"lines", {"[t2] +0.2min | fps_low | b", "[t3] +0.3min | queue_backlog | c"}},
              {"path", "../../../.bashrc"}, {"name", "evil.log"}, {"file", "/tmp/x"}},
      kBeforeMidnight);
  ASSERT_TRUE(second) << second.error();

  const auto folder = data_ / "perf-logs";
  const std::string day = "perf-2026-03-14.log";
  EXPECT_EQ(*second, folder / day);
  // A single name in the folder shows that both calls used the same file and left no other beside
  // it.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{day});
  EXPECT_EQ(read_file(folder / day),
            "[t1] +0.1min | loop_warn | a\n[t2] +0.2min | fps_low | b\n[t3] +0.3min | queue_backlog | c\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits, leaving 0700 for the folder and, below, 0600 for the log:
  // access for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / day).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PerfLog, TheUtcDayOfEachWriteNamesItsFile) {
  ASSERT_TRUE(append_perf_log(data_, {{"lines", {"before"}}}, kBeforeMidnight));
  ASSERT_TRUE(append_perf_log(data_, {{"lines", {"after"}}}, kAfterMidnight));
  const auto before = data_ / "perf-logs" / "perf-2026-03-14.log";
  const auto after = data_ / "perf-logs" / "perf-2026-03-15.log";
  EXPECT_EQ(read_file(before), "before\n");
  EXPECT_EQ(read_file(after), "after\n");
}

TEST_F(PerfLog, LineBreaksInsideALineCannotForgeLines) {
  // The "\n" and the "\r" each become a space, so one entry stays one line and its only line break
  // is the one at the end.
  ASSERT_TRUE(append_perf_log(data_, {{"lines", {"one\nforged\rline"}}}, kBeforeMidnight));
  EXPECT_EQ(read_file(perf_log_path(data_, kBeforeMidnight)), "one forged line\n");
}

TEST_F(PerfLog, TwoWindowsWritingAtOnceLoseNoLine) {
  constexpr int kLinesPerWriter = 400;
  auto writer = [this](char tag) {
    for (int i = 0; i < kLinesPerWriter; ++i) {
      // A line of 200 equal letters shows any mixing: a piece of the other writer's text would put
      // both letters in one line or change its length.
      std::string line(200, tag);
      // A failed ASSERT leaves just this lambda, so that writer stops early and its count below
      // falls short of 400.
      ASSERT_TRUE(append_perf_log(data_, {{"lines", {line}}}, kBeforeMidnight));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  // Read after both joins, when the file should hold 2 x 400 = 800 whole lines in whatever order
  // the threads took turns.
  std::istringstream lines(read_file(perf_log_path(data_, kBeforeMidnight)));
  int count_a = 0, count_b = 0;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line == std::string(200, 'a') || line == std::string(200, 'b')) << "a mixed line";
    (line[0] == 'a' ? count_a : count_b)++;
  }
  EXPECT_EQ(count_a, kLinesPerWriter);
  EXPECT_EQ(count_b, kLinesPerWriter);
}

TEST_F(PerfLog, APlantedLinkIsNotFollowed) {
  const auto target = home_.root() / "target.txt";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // link is made.
  std::ofstream(target) << "keep\n";
  const auto file = perf_log_path(data_, kBeforeMidnight);
  std::filesystem::create_directories(file.parent_path());
  // The link sits at the very path the service will open for this day, which is why the folder is
  // made by hand first.
  std::filesystem::create_symlink(target, file);
  auto written = append_perf_log(data_, {{"lines", {"x"}}}, kBeforeMidnight);
  ASSERT_FALSE(written);
  // Only the start is compared, as the rest of the message is not fixed here.
  EXPECT_TRUE(written.error().starts_with("Failed to write the performance log: ")) << written.error();
  EXPECT_EQ(read_file(target), "keep\n");
}

struct BadLines {
  Json args;
  std::string error;
};

class PerfLogBadArgs : public ::testing::TestWithParam<BadLines> {};

// Each case gets a fresh home, and the missing "perf-logs" folder shows that arguments are checked
// before anything is created.
TEST_P(PerfLogBadArgs, AreRefusedAndWriteNothing) {
  testing::TempHome home;
  auto written = append_perf_log(home.data_dir(), GetParam().args, kBeforeMidnight);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), GetParam().error);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "perf-logs"));
}

const std::string kListError = R"(Invalid arguments for host:perf.appendLog: "lines" must be a list of texts)";
// One number beside a valid text refuses the whole list. The limits are probed just past their
// edge: a line of 8 * 1024 + 1 = 8193 characters and a list of 1001 lines.
INSTANTIATE_TEST_SUITE_P(
    Args, PerfLogBadArgs,
    ::testing::Values(BadLines{Json::object(), kListError}, BadLines{{{"lines", "text"}}, kListError},
                      BadLines{{{"lines", {"ok", 3}}}, kListError},
                      BadLines{{{"lines", {std::string(8 * 1024 + 1, 'x')}}},
                               "Invalid arguments for host:perf.appendLog: a line is too long"},
                      BadLines{{{"lines", Json(std::vector<std::string>(1001, "x"))}},
                               "Invalid arguments for host:perf.appendLog: too many lines"}));

}  // namespace
}  // namespace tessary::app
