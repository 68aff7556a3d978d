#include "host/path_scope.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tessary::host {

namespace fs = std::filesystem;

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : g_get_home_dir());
}

std::string outside_home_text(std::string_view path) {
  return "Not allowed: \"" + std::string(path) + "\" is outside the home folder";
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

bool lies_in(const fs::path& folder, const fs::path& path) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Every symlink resolved, for a path that exists; for one that does not, its folder resolved and
// its name kept, following a dangling link's target the same way.
Result<fs::path> resolve(const fs::path& path, int links_left) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (!error) return resolved;
  if (error != std::errc::no_such_file_or_directory) return fail(error.message());
  std::error_code link_error;
  if (fs::is_symlink(fs::symlink_status(path, link_error))) {
    if (links_left == 0) return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    const fs::path target = fs::read_symlink(path, link_error);
    if (link_error) return fail(link_error.message());
    return resolve(target.is_absolute() ? target : path.parent_path() / target, links_left - 1);
  }
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail(error.message());
  const fs::path folder = fs::canonical(path.parent_path(), error);
  if (error) return fail(error.message());
  return folder / name;
}

}  // namespace

Result<fs::path> resolve_in_home(std::string_view text) {
  const fs::path path(text);
  if (text.empty() || !path.is_absolute()) return fail("Not an absolute path: " + std::string(text));
  // The system would read the path only up to the NUL: refuse it rather than check another one.
  if (text.find('\0') != std::string_view::npos) return fail("Not allowed: a path holds a NUL character");
  auto resolved = resolve(path, kMaxLinks);
  if (!resolved) return fail("Cannot resolve \"" + std::string(text) + "\": " + resolved.error());
  std::error_code error;
  const fs::path home = fs::canonical(home_folder(), error);
  if (error) return fail("Cannot resolve \"" + std::string(text) + "\": the home folder cannot be resolved");
  if (!lies_in(home, *resolved)) return fail(outside_home_text(text));
  return resolved;
}

}  // namespace tessary::host
