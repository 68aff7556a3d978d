// Binds the spec and verification commands in the router: the store's eight synchronous commands,
// and the three that read logs, run git or wait for `claude` on the blocking pool.
#pragma once

namespace tessary::app {
class Router;
}

namespace tessary::commands {

void bind_spec_verification_commands(app::Router& router);

}  // namespace tessary::commands
