// A private HOME and XDG_DATA_HOME for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace tessary::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const;  // where the application keeps tessary.db
  std::filesystem::path db_path() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string old_home_;
  std::string old_xdg_;
  bool had_home_ = false;
  bool had_xdg_ = false;
};

// A fresh empty directory under the system temp dir.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace tessary::testing
