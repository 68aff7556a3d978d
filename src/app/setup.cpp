/*
 * Takes the application from its first window to a usable database and running services. The
 * opening of the database runs on its own thread and shares its result through one mutex-guarded
 * record, while the main thread reads the start-up choice separately and applies it to the main
 * window. finish_setup then joins that thread and runs the hooks, which must be filled before
 * then.
 */
#include "app/setup.hpp"

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <utility>
#include <string_view>
#include <thread>

#include "app/main_window.hpp"
#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"
#include "host/main_thread.hpp"
#include "host/window_paint.hpp"

namespace tessary::app {
namespace {

constexpr const char* kLightPageBackground = "#f7f7f8";  // the light theme's page background

// A joinable thread with no status means the opening is under way; a set status means it has
// ended, well or badly.
struct DatabaseOpening {
  std::mutex mutex;
  std::thread thread;
  std::optional<Status> status;
  std::function<void()> when_opened;  // posted to the main thread once the opening ends
};

DatabaseOpening& database_opening() {
  static DatabaseOpening opening;
  return opening;
}

}  // namespace

SetupHooks& setup_hooks() {
  static SetupHooks hooks;
  return hooks;
}

StartupChoice read_startup_choice(const std::filesystem::path& database_file) {
  StartupChoice choice;
  sqlite3* db = nullptr;
  // Never creates the file: on a first start the opening thread makes it (private) meanwhile.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(database_file.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    // Waits up to 5000 ms for a lock held by another connection, such as the opening thread's
    // migration.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT start_minimized, onboarding_complete, theme FROM settings WHERE id = 1", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      choice.start_minimized = sqlite3_column_int64(statement, 0) != 0;
      choice.onboarding_complete = sqlite3_column_int64(statement, 1) != 0;
      const auto* theme = sqlite3_column_text(statement, 2);
      choice.light_theme = theme != nullptr && std::string_view(reinterpret_cast<const char*>(theme)) == "light";
    }
    sqlite3_finalize(statement);
  }
  // SQLite can hand back a handle even when opening fails, so it is closed on both paths; closing
  // null does nothing.
  sqlite3_close(db);
  return choice;
}

void apply_startup_choice(host::Host& host, const StartupChoice& choice) {
  if (!host.has_window(kMainWindowLabel)) return;
  if (choice.light_theme) {
    host::set_page_background(kLightPageBackground);
    host::paint_page_background(GTK_WIDGET(host.gtk_window(kMainWindowLabel)), host.web_view(kMainWindowLabel));
  }
  install_main_window_close_handler(host);
  // Minimized but not onboarded leaves the window showing, so that a first start cannot hide its
  // own onboarding.
  if (choice.start_minimized && choice.onboarding_complete) {
    spdlog::info("Starting minimized per user settings");
    (void)host.hide(kMainWindowLabel);
  } else if (!choice.onboarding_complete) {
    spdlog::info("First launch - showing onboarding");
  }
}

void begin_opening_database() {
  DatabaseOpening& opening = database_opening();
  std::lock_guard lock(opening.mutex);
  if (opening.status || opening.thread.joinable()) return;
  opening.thread = std::thread([&opening] {
    // Runs without the mutex, so the main thread can register its callback during a long
    // migration.
    Status opened = db::init_database();
    std::lock_guard done(opening.mutex);
    opening.status = std::move(opened);
    if (auto when_opened = std::exchange(opening.when_opened, {})) host::post_to_main(std::move(when_opened));
  });
}

void when_database_opened(std::function<void()> callback) {
  DatabaseOpening& opening = database_opening();
  std::unique_lock lock(opening.mutex);
  if (opening.status || !opening.thread.joinable()) {
    // Unlocked first, because the callback may call finish_opening_database, which takes the same
    // mutex.
    lock.unlock();
    callback();
    return;
  }
  opening.when_opened = std::move(callback);
}

Status finish_opening_database() {
  DatabaseOpening& opening = database_opening();
  std::unique_lock lock(opening.mutex);
  if (opening.thread.joinable()) {
    std::thread thread = std::move(opening.thread);
    // The opening thread needs this mutex to store its status; joining while holding it would
    // deadlock.
    lock.unlock();
    thread.join();
    lock.lock();
  }
  if (!opening.status) opening.status = db::init_database();
  return *opening.status;
}

void run_setup(host::Host& host) {
  auto database_file = database_path();
  apply_startup_choice(host, read_startup_choice(database_file ? *database_file : std::filesystem::path()));
}

Status finish_setup(host::Host& host) {
  static std::optional<Status> finished;  // main thread only
  if (finished) return *finished;
  if (auto opened = finish_opening_database(); !opened) {
    finished = fail("Failed to initialize database: " + opened.error());
    return *finished;
  }
  // Set before the steps run, so a step that calls back into finish_setup gets an answer instead
  // of starting them again.
  finished = Status{};
  for (const auto& step : setup_hooks().housekeeping) step();
  if (setup_hooks().start_scheduler) setup_hooks().start_scheduler(host);
  if (setup_hooks().build_tray) setup_hooks().build_tray(host);
  return *finished;
}

}  // namespace tessary::app
