// The set-up step, on the main thread after the configured windows exist. Before the first window
// is mapped: the start-minimized choice, read while the database is still opening. After it (and
// before any page command is handled): the wait for the database, housekeeping, scheduler, tray.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "common/result.hpp"
#include "host/host.hpp"

namespace tessary::app {

// Filled by the features that need a turn at start-up. Each step deals with its own failures.
struct SetupHooks {
  std::vector<std::function<void()>> housekeeping;      // run in order after the database opens
  std::function<void(host::Host&)> start_scheduler;     // returns at once; empty until it exists
  std::function<void(host::Host&)> build_tray;          // after the start-minimized step
  // Makes the handler of the pages' commands (the command router); empty: the start-up handler.
  std::function<host::CommandHandler(host::Host&)> make_command_handler;
};
SetupHooks& setup_hooks();

struct StartupChoice {
  bool start_minimized = false;
  bool onboarding_complete = false;
  bool light_theme = false;  // the pages' colours until they draw; dark unless "light" is chosen
};

// Reads the settings through a short-lived connection of its own, as the file holds them now (the
// database may be opening or migrating meanwhile); a missing file stays missing. Any failure reads
// as false.
StartupChoice read_startup_choice(const std::filesystem::path& database_file);

// Applies the start-minimized choice to the main window and installs its close handler.
void apply_startup_choice(host::Host& host, const StartupChoice& choice);

// Opens the database (creating and migrating it on a first start) on a thread of its own, so that
// the work overlaps the building of the toolkit and the windows; the set-up step waits for it.
// Only the primary instance calls it: a second launch never opens the database.
void begin_opening_database();

// Runs `callback` on the main thread once the opening begun above has ended (at once when it has,
// or when none was begun), so that the main thread need not wait for it. Main thread; one callback.
void when_database_opened(std::function<void()> callback);

// Waits for the opening begun above (or opens the database now when none was begun). Returns the
// opening's result, again on later calls.
Status finish_opening_database();

// The part of the set-up a shown window waits for: the start-minimized choice and the theme. It
// does not wait for the database.
void run_setup(host::Host& host);

// The rest: the wait for the database, housekeeping, scheduler, tray. Runs once, on the first call
// (later calls answer the same); the application calls it when its first window's page has
// started, when no window is shown, and before the first page command, whichever comes first.
// Fails only when the database cannot be opened (and then runs no step).
Status finish_setup(host::Host& host);

}  // namespace tessary::app
