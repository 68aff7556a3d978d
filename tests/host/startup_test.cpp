// Pieces of start-up that need no window: deep-link routes and log texts, the start-minimized
// read, the exit guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/crash_reporter.hpp"
#include "app/deep_links.hpp"
#include "app/exit_guard.hpp"
#include "app/setup.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "gui_session.hpp"
#include "host/main_thread.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary::app {
namespace {

struct LinkCase {
  std::string url;
  std::string route;
  std::string loggable;
};

class DeepLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeepLinkTest, RouteAndLoggableForm) {
  EXPECT_EQ(deep_link_route(GetParam().url), GetParam().route);
  EXPECT_EQ(loggable_url(GetParam().url), GetParam().loggable);
}

INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkTest,
    ::testing::Values(LinkCase{"tessary://auth/callback?code=SECRET", "auth", "tessary://auth/callback"},
                      LinkCase{"tessary://auth/callback#access_token=SECRET&refresh_token=X", "auth",
                               "tessary://auth/callback"},
                      LinkCase{"tessary://billing/done?session=SECRET", "billing", "tessary://billing/done"},
                      LinkCase{"tessary:///auth/callback?code=SECRET", "auth", "tessary:///auth/callback"},
                      LinkCase{"tessary:auth/x?code=SECRET", "auth", "tessary:auth/x"},
                      LinkCase{"tessary://user:SECRET@auth/cb", "auth", "tessary://auth/cb"},
                      LinkCase{"not a url", "", "<unparsable address>"}));

TEST(DeepLink, RecognisesOnlyItsOwnScheme) {
  EXPECT_TRUE(is_deep_link("tessary://auth/callback", "tessary"));
  EXPECT_TRUE(is_deep_link("TESSARY://auth", "tessary"));
  EXPECT_FALSE(is_deep_link("tessaryx://auth", "tessary"));
  EXPECT_FALSE(is_deep_link("tessary", "tessary"));
  EXPECT_FALSE(is_deep_link("--automation", "tessary"));
  EXPECT_FALSE(is_deep_link("https://tessary.app", "tessary"));
}

struct ChoiceCase {
  std::string sql;  // run on a migrated database
  bool start_minimized;
  bool onboarding_complete;
  bool light_theme = false;
};

class StartupChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(StartupChoiceTest, ReadsBothSettingsOrFalse) {
  testing::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  {
    auto db = db::open_connection(home.db_path());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db::run_migrations(*db).has_value());
  }
  auto output = testing::run_sqlite3(home.db_path().string(), GetParam().sql);
  ASSERT_EQ(output.exit_code, 0) << output.err;
  const auto choice = read_startup_choice(home.db_path());
  EXPECT_EQ(choice.start_minimized, GetParam().start_minimized);
  EXPECT_EQ(choice.onboarding_complete, GetParam().onboarding_complete);
  EXPECT_EQ(choice.light_theme, GetParam().light_theme);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartupChoiceTest,
    ::testing::Values(
        ChoiceCase{"UPDATE settings SET start_minimized = 1, onboarding_complete = 1 WHERE id = 1;", true, true},
        ChoiceCase{"UPDATE settings SET start_minimized = 7, onboarding_complete = 0 WHERE id = 1;", true, false},
        ChoiceCase{"UPDATE settings SET theme = 'light' WHERE id = 1;", false, false, true},
        ChoiceCase{"UPDATE settings SET theme = 'system' WHERE id = 1;", false, false, false},
        ChoiceCase{"DELETE FROM settings;", false, false},
        ChoiceCase{"DROP TABLE settings; CREATE TABLE settings (id INTEGER);", false, false}));

TEST(StartupChoice, MissingFileReadsAsFalse) {
  testing::TempHome home;
  const auto choice = read_startup_choice(home.root() / "missing" / "tessary.db");
  EXPECT_FALSE(choice.start_minimized);
  EXPECT_FALSE(choice.onboarding_complete);
}

// Read before the first map, while the database may still be opening: a file that is not there yet
// is left for the opening to make (private), and a migration in progress does not hold the read up.
TEST(StartupChoice, ReadsWhileTheDatabaseIsStillOpening) {
  testing::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  EXPECT_FALSE(read_startup_choice(home.db_path()).start_minimized);
  EXPECT_FALSE(std::filesystem::exists(home.db_path()));

  auto db = db::open_connection(home.db_path());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db::run_migrations(*db).has_value());
  ASSERT_TRUE(db->exec("UPDATE settings SET start_minimized = 1, onboarding_complete = 1 WHERE id = 1;").has_value());
  ASSERT_TRUE(db->exec("BEGIN IMMEDIATE; UPDATE settings SET start_minimized = 0 WHERE id = 1;").has_value());
  // A read held up by the write would give up (busy) and read the defaults instead.
  const auto choice = read_startup_choice(home.db_path());
  EXPECT_TRUE(choice.start_minimized);  // what was committed
  EXPECT_TRUE(choice.onboarding_complete);
  ASSERT_TRUE(db->exec("ROLLBACK;").has_value());
}

// The opening thread tells the main thread when the database is open, so the set-up that needs it
// never makes the main thread wait.
TEST(DatabaseOpening, TellsTheMainThreadOnceOpen) {
  testing::TempHome home;
  host::mark_main_thread();
  begin_opening_database();
  bool told = false;
  bool told_on_main = false;
  when_database_opened([&] {
    told = true;
    told_on_main = host::on_main_thread();
  });
  ASSERT_TRUE(testing::run_until([&] { return told; }));
  EXPECT_TRUE(told_on_main);
  EXPECT_TRUE(finish_opening_database().has_value());
  EXPECT_TRUE(std::filesystem::exists(home.db_path()));
}

TEST(CrashReporter, FatalSignalLeavesANoteAndStillEndsTheProcess) {
  testing::TempHome home;
  const auto notes = home.root() / "crash-reports";
  const pid_t child = ::fork();
  if (child == 0) {
    start_crash_reporter(default_crash_reporter_options(), notes);
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(notes), {});
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files.front());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(text.str().starts_with("release: tessary@1.16.0\nsignal: 11\ntime: ")) << text.str();
}

// The notes folder is a link, or a folder others may write to: no note is written anywhere.
TEST(CrashReporter, WritesNothingIntoAFolderThatIsNotTheUsersOwn) {
  testing::TempHome home;
  const auto elsewhere = home.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, home.root() / "linked-notes");
  const auto shared = home.root() / "shared-notes";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  for (const auto& notes : {home.root() / "linked-notes", shared}) {
    const pid_t child = ::fork();
    if (child == 0) {
      start_crash_reporter(default_crash_reporter_options(), notes);
      ::raise(SIGSEGV);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << notes;
    EXPECT_TRUE(std::filesystem::is_empty(shared)) << notes;
  }
}

TEST(ExitGuard, OnlyTheUserOrTheSystemEndsTheApplication) {
  // One process-wide flag, so one test walks through its life in order.
  EXPECT_FALSE(exit_allowed(ExitCause::kImplicit));
  EXPECT_TRUE(exit_allowed(ExitCause::kSignal));
  EXPECT_TRUE(exit_allowed(ExitCause::kSessionEnd));
  EXPECT_TRUE(exit_allowed(ExitCause::kRestart));
  EXPECT_FALSE(exit_allowed(ExitCause::kImplicit));
  EXPECT_TRUE(exit_allowed(ExitCause::kUserQuit));
  EXPECT_TRUE(USER_QUIT_REQUESTED.load());
  EXPECT_TRUE(exit_allowed(ExitCause::kImplicit));
}

}  // namespace
}  // namespace tessary::app
