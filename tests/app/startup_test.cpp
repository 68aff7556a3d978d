// The application binary on its own: open-file limit report, database preparation, start failure.
#include <gtest/gtest.h>

#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary {
namespace {

TEST(Startup, PreparesTheDatabaseAndReportsTheFileLimit) {
  testing::TempHome home;
  // The temporary home must exist before the program starts, because the database is looked for
  // under it afterwards.
  auto result = testing::run_command({TESSARY_APP_BIN});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Searching backwards from position 0 can match only at the very start, so the report has to be
  // the first thing written to stderr.
  EXPECT_EQ(result.err.rfind("[fd-limit] ", 0), 0u) << result.err;
  EXPECT_EQ(testing::run_sqlite3(home.db_path().string(), "PRAGMA user_version;").out, "43\n");
}

TEST(Startup, UnreadableDatabaseStopsTheProgram) {
  testing::TempHome home;
  // The program has not run yet, so its data folder must be made here before the broken file can
  // be written.
  std::filesystem::create_directories(home.data_dir());
  { FILE* f = std::fopen(home.db_path().c_str(), "w"); std::fputs(std::string(4096, 'x').c_str(), f); std::fclose(f); }
  auto result = testing::run_command({TESSARY_APP_BIN});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("Failed to initialize database: file is not a database"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tessary
