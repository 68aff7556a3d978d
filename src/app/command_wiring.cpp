#include "app/command_wiring.hpp"

#include "app/chosen_files.hpp"
#include "app/desktop_shell.hpp"
#include "app/folder_watches.hpp"
#include "app/router.hpp"
#include "app/setup.hpp"
#include "app/updates.hpp"
#include "host/desktop_notifications.hpp"
#include "terminal/pty_manager.hpp"

namespace tessary::app {

void install_command_router() {
  setup_hooks().make_command_handler = [](host::Host& host) -> host::CommandHandler {
    // All three live until the process ends, like the host that calls them.
    install_desktop_shell(host);
    install_update_services(host);
    host::install_notification_services(host);
    install_chosen_file_services(host);
    install_folder_watch_services(host);
    // Terminal output and exit events come from the sessions' I/O threads; emit is thread-safe
    // and delivers on the main thread.
    terminal::pty_manager().set_event_sink(
        [&host](std::string event, nlohmann::json payload) { host.emit(std::move(event), std::move(payload)); });
    static auto* runtime = new Runtime();
    static auto* router = new Router(*runtime);
    bind_all_commands(*router);
    return [](std::string name, nlohmann::json args, std::string window_label, host::CommandReply reply) {
      // The router writes the reply text in one pass, records in their field order; the page
      // bridge sends it on as it is.
      auto answer = [reply](bool ok, std::string text) {
        if (ok) {
          reply(true, host::WrittenJson{std::move(text)});
        } else {
          reply(false, std::move(text));
        }
      };
      if (!router->dispatch_text(name, std::move(args), CallContext{std::move(window_label)}, answer)) {
        reply(false, unknown_command_text(name));
      }
    };
  };
}

}  // namespace tessary::app
