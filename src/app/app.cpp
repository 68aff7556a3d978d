#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/fd_limit.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"

namespace tessary::app {

int run(int /*argc*/, char** /*argv*/) {
  raise_open_file_limit(stderr);
  install_silent_logger();

  if (auto opened = db::init_database(); !opened) {
    std::fprintf(stderr, "Failed to initialize database: %s\n", opened.error().c_str());
    return EXIT_FAILURE;
  }
  // The desktop host (windows, event loop) plugs in here; until then the program stops cleanly
  // after preparing its data.
  return EXIT_SUCCESS;
}

}  // namespace tessary::app
