// tessary-mcp: the schedule server that coding agents start over standard input and output.
// The protocol loop lands with its own change; for now the program only checks its data file.
#include <cstdio>
#include <cstdlib>

#include "common/data_paths.hpp"

int main() {
  auto db = tessary::database_path();
  if (!db) {
    std::fprintf(stderr, "tessary-mcp: %s\n", db.error().c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
