// A small crash reporter: on a fatal signal it writes a crash note (signal, release, time) into
// the data directory's "crash-reports" folder and lets the signal end the process as usual.
// Nothing leaves the machine: reports would be sent only to a configured endpoint, and the build
// configures none.
#pragma once

#include <filesystem>
#include <string>

namespace tessary::app {

struct CrashReporterOptions {
  std::string release;      // "tessary@<version>"
  std::string environment;  // "production"
  std::string endpoint;     // empty: never send
};

inline constexpr const char* kAppVersion = "1.16.0";

CrashReporterOptions default_crash_reporter_options();

// Installs the fatal-signal handlers; notes go to `notes_dir` (created when needed) when it is a
// folder of this user that no one else may write to, never through a link; an empty path (no
// data directory) or any other folder writes no notes.
// Returns true when reporting is enabled, i.e. an endpoint is configured.
bool start_crash_reporter(const CrashReporterOptions& options, const std::filesystem::path& notes_dir);

}  // namespace tessary::app
