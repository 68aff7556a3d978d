// The command families bound into the router. Each family that lands adds its binder here:
// declared in its own header (src/commands/<family>.hpp), defined in src/commands/<family>.cpp.
#include "app/router.hpp"

namespace tessary::app {

void bind_all_commands(Router& /*router*/) {
  // No family has landed yet: every command answers that it is not available.
}

}  // namespace tessary::app
