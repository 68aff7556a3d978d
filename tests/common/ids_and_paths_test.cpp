/*
 * Checks the shape and uniqueness of new ids, then where the data directory lies and which
 * permissions it and its file get. The path tests create a TempHome first and derive what they
 * expect from it, because the code under test finds its directory through the environment.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <set>

#include "common/data_paths.hpp"
#include "common/ids.hpp"
#include "support/temp_home.hpp"

namespace tessary {
namespace {

TEST(Ids, PrefixAndVersionFourUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_id("snp-");
    // The fixed 4 is the UUID version, and [89ab] holds the variant bits of a random UUID.
    EXPECT_TRUE(RE2::FullMatch(id, "snp-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeated id would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(DataPaths, UsesXdgDataHomeWhenAbsolute) {
  testing::TempHome home;
  EXPECT_EQ(*app_data_dir(), home.data_dir());
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  // A relative XDG_DATA_HOME is ignored rather than resolved against the working directory.
  EXPECT_EQ(*app_data_dir(), home.home() / ".local/share/app.tessary");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*database_path(), home.home() / ".local/share/app.tessary/tessary.db");
}

TEST(DataPaths, CreatesPrivateDirectoryAndFile) {
  testing::TempHome home;
  auto dir = ensure_app_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  struct stat info {};
  ASSERT_EQ(::stat(dir->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto file = *dir / "tessary.db";
  ASSERT_TRUE(ensure_private_file(file));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ::chmod(file.c_str(), 0644);  // a file left readable by others is narrowed again
  ASSERT_TRUE(ensure_private_file(file));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DataPaths, DataDirThatIsAFileIsAnError) {
  testing::TempHome home;
  // Creates only the parent, leaving the directory's own name free for a plain file.
  std::filesystem::create_directories(home.data_dir().parent_path());
  { FILE* f = std::fopen(home.data_dir().c_str(), "w"); std::fclose(f); }
  auto dir = ensure_app_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find("not a directory"), std::string::npos) << dir.error();
}

}  // namespace
}  // namespace tessary
