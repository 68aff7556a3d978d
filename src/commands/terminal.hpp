// The terminal commands: sessions (create, write, resize, close, list), agent detection, the
// process liveness test and the terminal pane's clipboard reads. Each answers its JSON result or
// the error text shown to the user; the router reads the arguments and binds the names.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "db/models/environment_variables.hpp"
#include "terminal/pty_manager.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

// Binds the ten terminal commands. Sessions send their events to the sink installed on
// terminal::pty_manager() at start-up; the clipboard reads expect the GTK main thread.
void bind_terminal_commands(app::Router& router);

// The registry the session commands work on: the application's own unless a test installs one.
terminal::PtyManager& terminal_registry();
void use_terminal_registry_for_tests(terminal::PtyManager* manager);

// create_terminal_session {shell?, cwd?, name?, env?} -> TerminalSessionInfo. The variables of
// `env` are set in the shell's environment; their values are never logged.
Result<nlohmann::ordered_json> create_terminal_session(
    const std::optional<std::string>& shell, const std::optional<std::string>& cwd,
    const std::optional<std::string>& name, const std::optional<models::EnvironmentVariables>& env = std::nullopt);
// write_to_terminal {sessionId, data} -> null
Result<nlohmann::ordered_json> write_to_terminal(const std::string& session_id, const std::string& data);
// resize_terminal {sessionId, cols, rows} -> null
Result<nlohmann::ordered_json> resize_terminal(const std::string& session_id, std::uint16_t cols,
                                               std::uint16_t rows);
// close_terminal_session {sessionId} -> null, never fails
Result<nlohmann::ordered_json> close_terminal_session(const std::string& session_id);
// get_terminal_sessions {} -> [TerminalSessionInfo]
Result<nlohmann::ordered_json> get_terminal_sessions();
// detect_session_agent {sessionId} -> DetectedAgent or null
Result<nlohmann::ordered_json> detect_session_agent(const std::string& session_id);
// check_process_alive {pid} -> boolean: whether signal 0 reaches exactly that process
Result<nlohmann::ordered_json> check_process_alive(std::uint32_t pid);
// get_host_agent_context {} -> DetectedAgent or null
Result<nlohmann::ordered_json> get_host_agent_context();
// read_clipboard_image {} -> path of a new private PNG file, or null
Result<nlohmann::ordered_json> read_clipboard_image();
// read_clipboard_file_paths {} -> [path]
Result<nlohmann::ordered_json> read_clipboard_file_paths();

}  // namespace tessary::commands
