/*
 * Answers page commands before the router exists, replying exactly once to each call.
 */
#include "app/startup_commands.hpp"

#include "app/main_window.hpp"

namespace tessary::app {

std::string unknown_command_text(std::string_view name) { return "Unknown command: " + std::string(name); }

host::CommandHandler make_startup_command_handler(host::Host& host) {
  // The handler keeps a reference to the host, which must outlive it; arguments and the third
  // parameter are ignored.
  return [&host](std::string name, nlohmann::json, std::string, host::CommandReply reply) {
    if (name == "show_library_window") {
      auto shown = show_library_window(host);
      if (shown) {
        reply(true, nullptr);
      } else {
        reply(false, shown.error());
      }
      return;
    }
    reply(false, unknown_command_text(name));
  };
}

}  // namespace tessary::app
