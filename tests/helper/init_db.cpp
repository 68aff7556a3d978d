// tessary-test-init-db PATH: creates and migrates a database file exactly as the application does
// at start-up, without opening any window. For test suites written outside C++.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/log.hpp"
#include "db/connection.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessary-test-init-db PATH\n");
    return 2;
  }
  tessary::install_silent_logger();
  const std::filesystem::path file = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (auto made = tessary::db::init_database_at(file); !made) {
    std::fprintf(stderr, "Failed to initialize database: %s\n", made.error().c_str());
    return 1;
  }
  return 0;
}
