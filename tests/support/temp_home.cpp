/*
 * Makes uniquely named temporary folders and, for TempHome, points HOME and XDG_DATA_HOME into one
 * until the object is destroyed. Both variables belong to the whole process, so objects whose
 * lives overlap must be destroyed in reverse order of creation.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tessary::testing {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempHome::TempHome() : root_(make_temp_dir("tessary-test")), home_(root_ / "home") {
  std::filesystem::create_directories(home_);
  if (const char* value = std::getenv("HOME")) { had_home_ = true; old_home_ = value; }
  if (const char* value = std::getenv("XDG_DATA_HOME")) { had_xdg_ = true; old_xdg_ = value; }
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
}

TempHome::~TempHome() {
  if (had_home_) ::setenv("HOME", old_home_.c_str(), 1); else ::unsetenv("HOME");
  if (had_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// Only computes the path; the constructor does not create this folder.
std::filesystem::path TempHome::data_dir() const { return root_ / "data" / "app.tessary"; }
std::filesystem::path TempHome::db_path() const { return data_dir() / "tessary.db"; }

}  // namespace tessary::testing
