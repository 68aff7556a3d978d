#include "app/command_wiring.hpp"

#include "app/main_window.hpp"
#include "app/router.hpp"
#include "app/setup.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {
namespace {

// The shell's own window commands; they run on a worker and do their window work on the main
// thread.
void bind_window_commands(Router& router, host::Host& host) {
  router.bind("show_library_window",
              [&host](const CallContext&) -> Status { return host::call_on_main([&host] { return show_library_window(host); }); });
}

}  // namespace

void install_command_router() {
  setup_hooks().make_command_handler = [](host::Host& host) -> host::CommandHandler {
    // Both live until the process ends, like the host that calls them.
    static auto* runtime = new Runtime();
    static auto* router = new Router(*runtime);
    bind_all_commands(*router);
    bind_window_commands(*router, host);
    return [](std::string name, nlohmann::json args, std::string window_label, host::CommandReply reply) {
      auto answer = [reply](bool ok, ReplyValue value) { reply(ok, nlohmann::json(std::move(value))); };
      if (!router->dispatch(name, std::move(args), CallContext{std::move(window_label)}, answer)) {
        reply(false, unknown_command_text(name));
      }
    };
  };
}

}  // namespace tessary::app
