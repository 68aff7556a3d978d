/*
 * Works out per-user paths from the environment and creates them with owner-only access. Lookup
 * runs from home_dir through app_data_dir to database_path and creates nothing; the two ensure
 * functions do the creating. Results are not cached, so a changed variable takes effect on the
 * next call.
 */
#include "common/data_paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessary {

Result<std::filesystem::path> home_dir() {
  // An empty or relative HOME is passed over, since paths built on it would depend on the working
  // directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return fail("home directory not found");
}

Result<std::filesystem::path> app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / ".local" / "share" / kAppIdentifier;
}

Result<std::filesystem::path> ensure_app_data_dir() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  std::error_code ec;
  std::filesystem::create_directories(dir->parent_path(), ec);
  if (ec) return fail(dir->parent_path().string() + ": " + ec.message());
  // EEXIST is accepted so that repeated or simultaneous calls succeed; the stat below then tells
  // whether what exists is a directory.
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(dir->string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::stat(dir->c_str(), &info) != 0) return fail(dir->string() + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(dir->string() + ": not a directory");
  // The directory holds the user's data and keys; nobody else may list it.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) ::chmod(dir->c_str(), 0700);
  return dir;
}

Result<std::filesystem::path> database_path() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return *dir / kDatabaseFileName;
}

Status ensure_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(file.string() + ": " + std::strerror(errno));
  struct stat info {};
  // The mode passed to open() counts only at creation: an existing 0644 file gives 0644 & 077 =
  // 044 and is narrowed here.
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  ::close(fd);
  return {};
}

}  // namespace tessary
