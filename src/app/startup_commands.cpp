#include "app/startup_commands.hpp"

#include "app/main_window.hpp"

namespace tessary::app {

namespace {

std::string refusal_text(const std::string& name) {
  std::string text = "Unknown command: ";
  text += name;
  return text;
}

}  // namespace

host::CommandHandler make_startup_command_handler(host::Host& host) {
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
    reply(false, refusal_text(name));
  };
}

}  // namespace tessary::app
