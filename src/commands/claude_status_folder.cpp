/*
 * Chooses the snapshot folder from the environment and hands it out only after checking that it is
 * a real directory of the effective user. The making and the look-only variants share the path
 * choice and the check, so both settle on the same place under the same environment.
 */
#include "commands/claude_status_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/data_paths.hpp"

namespace tessary::commands {
namespace {

constexpr const char* kFolderName = "tessary-claude-status";
constexpr const char* kDataDirFolderName = "claude-status";

// `info` must come from lstat; stat follows links, so the link test could never match.
Status check_own_folder(const std::filesystem::path& folder, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return fail(folder.string() + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) return fail(folder.string() + " belongs to another user");
  return {};
}

}  // namespace

Result<std::filesystem::path> claude_status_folder_path() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime) / kFolderName;
  }
  auto data = app_data_dir();
  if (!data) return fail(data.error());
  return *data / kDataDirFolderName;
}

Result<std::filesystem::path> ensure_claude_status_folder() {
  auto folder = claude_status_folder_path();
  if (!folder) return folder;
  // Only the data directory fallback has its parent made; the runtime directory is expected to
  // exist.
  if (folder->parent_path() == app_data_dir().value_or(std::filesystem::path())) {
    if (auto made = ensure_app_data_dir(); !made) return fail(made.error());
  }
  // EEXIST passes because the checks below judge whatever is already there.
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return fail(folder->string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::lstat(folder->c_str(), &info) != 0) return fail(folder->string() + ": " + std::strerror(errno));
  if (auto own = check_own_folder(*folder, info); !own) return fail(own.error());
  // Runs after the link check, since chmod follows links. Mode 0755 leaves 055 under the mask and
  // is narrowed; 0700 leaves 0 and is skipped.
  if ((info.st_mode & 077) != 0 && ::chmod(folder->c_str(), 0700) != 0) {
    return fail(folder->string() + ": " + std::strerror(errno));
  }
  return folder;
}

Result<std::filesystem::path> existing_claude_status_folder() {
  auto folder = claude_status_folder_path();
  if (!folder) return folder;
  struct stat info {};
  if (::lstat(folder->c_str(), &info) != 0) return fail(folder->string() + ": " + std::strerror(errno));
  if (auto own = check_own_folder(*folder, info); !own) return fail(own.error());
  return folder;
}

}  // namespace tessary::commands
