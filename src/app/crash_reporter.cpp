/*
 * Writes a small text note when a fatal signal strikes, then lets the signal end the process.
 * start_crash_reporter does all the preparation while the process is healthy: it checks the notes
 * folder and copies the folder and release into fixed global buffers. The handler only reads those
 * buffers and works on its own stack, so it needs no heap. An empty g_notes_dir is the sign that
 * no note may be written.
 */
#include "app/crash_reporter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "common/log.hpp"

namespace tessary::app {
namespace {

// Prepared before any crash: the handler may only use async-signal-safe calls.
char g_notes_dir[4096];
char g_release[128];

// Loops because write may take only part of the text; on an error or zero it gives up, leaving a
// shorter note.
void write_text(int fd, const char* text) {
  const size_t length = std::strlen(text);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, text + done, length - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Decimal without snprintf (not async-signal-safe).
void format_number(unsigned long long value, char* out) {
  // The digits come out lowest first and are then reversed: 139 is collected as 9, 3, 1 and stored
  // as "139". The do-while makes 0 yield "0", and 24 bytes hold the 20 digits of the largest
  // 64-bit value plus the terminator.
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = '\0';
}

void on_fatal_signal(int signal_number) {
  char seconds[24], pid[24], number[24];
  format_number(static_cast<unsigned long long>(time(nullptr)), seconds);
  format_number(static_cast<unsigned long long>(getpid()), pid);
  format_number(static_cast<unsigned long long>(signal_number), number);
  char path[4096 + 64];
  path[0] = '\0';
  strncat(path, g_notes_dir, sizeof(path) - 1);
  strncat(path, "/crash-", sizeof(path) - strlen(path) - 1);
  strncat(path, seconds, sizeof(path) - strlen(path) - 1);
  strncat(path, "-", sizeof(path) - strlen(path) - 1);
  strncat(path, pid, sizeof(path) - strlen(path) - 1);
  strncat(path, ".txt", sizeof(path) - strlen(path) - 1);
  // A name that is already taken (a planted link or file) is left alone.
  const int fd = g_notes_dir[0] == '\0' ? -1 : ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    write_text(fd, "release: ");
    write_text(fd, g_release);
    write_text(fd, "\nsignal: ");
    write_text(fd, number);
    write_text(fd, "\ntime: ");
    write_text(fd, seconds);
    write_text(fd, "\n");
    ::close(fd);
  }
  // Default action, re-raised: the exit status still tells which signal ended the process.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

CrashReporterOptions default_crash_reporter_options() {
  return CrashReporterOptions{std::string("tessary@") + kAppVersion, "production", ""};
}

bool start_crash_reporter(const CrashReporterOptions& options, const std::filesystem::path& notes_dir) {
  // Cleared first, so a call whose folder is empty or refused leaves notes off, whatever an
  // earlier call set.
  g_notes_dir[0] = '\0';
  if (!notes_dir.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(notes_dir.parent_path(), ignored);
    ::mkdir(notes_dir.c_str(), 0700);
    // Notes go only into a real folder of this user that nobody else may write to.
    struct stat info {};
    // lstat looks at the name itself, so a link fails S_ISDIR. Mode 0755 passes, while 0775 is
    // refused because 0775 & 022 leaves 020.
    if (::lstat(notes_dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 022) == 0 && notes_dir.native().size() < sizeof(g_notes_dir)) {
      std::strncpy(g_notes_dir, notes_dir.c_str(), sizeof(g_notes_dir) - 1);
    } else {
      spdlog::warn("Crash notes are off: {} is not a private folder of this user", notes_dir.string());
    }
  }
  std::strncpy(g_release, options.release.c_str(), sizeof(g_release) - 1);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // The disposition returns to default as the handler is entered, so the handler runs at most once
  // for each signal per installation.
  action.sa_flags = SA_RESETHAND;
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal_number, &action, nullptr);
  const bool enabled = !options.endpoint.empty();
  if (enabled) spdlog::info("Crash reporting initialized");
  return enabled;
}

}  // namespace tessary::app
