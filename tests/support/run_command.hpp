// Runs a real program for a test and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace tessary::testing {

struct CommandOutput {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with `input` on its standard input.
CommandOutput run_command(const std::vector<std::string>& argv, const std::string& input = "");

// Runs the sqlite3 command-line tool on `db` with `sql` on its standard input.
CommandOutput run_sqlite3(const std::string& db, const std::string& sql);

}  // namespace tessary::testing
