// The command families bound into the router. Each family that lands adds its binder here:
// declared in its own header (src/commands/<family>.hpp), defined in src/commands/<family>.cpp.
#include "app/router.hpp"
#include "app/shell_commands.hpp"
#include "commands/library_bindings.hpp"

namespace tessary::app {

void bind_all_commands(Router& router) {
  commands::bind_library_commands(router);
  bind_shell_commands(router);
}

}  // namespace tessary::app
