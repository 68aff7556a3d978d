// A temporary home for the Claude Code integration tests: its own HOME and XDG_DATA_HOME, a
// folder standing for the application's own (where the bundle copy and the scripts lie), and a
// PATH of the test's choosing. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/claude_paths.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {

class IntegrationTest : public ::testing::Test {
 protected:
  IntegrationTest() : app_folder_(home_.root() / "app"), bin_(home_.root() / "bin") {
    std::filesystem::create_directories(app_folder_);
    std::filesystem::create_directories(bin_);
    commands::use_executable_directory_for_tests(app_folder_);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    set_path(bin_.string() + ":/usr/bin:/bin");
  }
  ~IntegrationTest() override {
    commands::use_executable_directory_for_tests(std::nullopt);
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  void set_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // A small shell program on the test's PATH.
  void add_program(const std::string& name, const std::string& body) {
    const auto file = bin_ / name;
    write_file(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }

  const std::filesystem::path& home() const { return home_.home(); }
  std::filesystem::path claude_json() const { return home_.home() / ".claude.json"; }

  TempHome home_;
  std::filesystem::path app_folder_;
  std::filesystem::path bin_;
  std::string old_path_;
};

// The test peers' programs (bun, claude) installed from tests/peers by scripts/install-deps.
inline std::filesystem::path peer_bin() {
  return std::filesystem::path(TESSARY_SOURCE_DIR) / "tests" / "peers" / "node_modules" / ".bin";
}

inline mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace tessary::testing
