/*
 * Turns terminal, process and clipboard operations into commands that answer JSON. The session
 * commands fetch the registry anew on each call, pass their arguments on and translate the
 * outcome: an error becomes a failed Result, a success without data becomes JSON null. Apart from
 * the registry override for tests, no state is kept here; sessions live in the registry. The
 * binding function at the end connects the command names to these functions.
 */
#include "commands/terminal.hpp"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "app/router.hpp"
#include "host/clipboard_reads.hpp"
#include "terminal/agent_detect.hpp"

namespace tessary::commands {
namespace {

using nlohmann::ordered_json;

// Null means the application's own registry is used. The pointer is not owned, so an installed
// registry must stay alive until it is replaced or reset to null.
std::atomic<terminal::PtyManager*> test_registry{nullptr};

ordered_json agent_or_null(const std::optional<terminal::DetectedAgent>& agent) {
  return agent ? terminal::to_json(*agent) : ordered_json(nullptr);
}

}  // namespace

terminal::PtyManager& terminal_registry() {
  // The pointer is loaded once and that copy is both tested and used, so a reset from another
  // thread in between cannot lead to a null dereference.
  if (auto* manager = test_registry.load()) return *manager;
  return terminal::pty_manager();
}

void use_terminal_registry_for_tests(terminal::PtyManager* manager) { test_registry.store(manager); }

Result<ordered_json> create_terminal_session(const std::optional<std::string>& shell,
                                             const std::optional<std::string>& cwd,
                                             const std::optional<std::string>& name,
                                             const std::optional<models::EnvironmentVariables>& env) {
  // Without `env` the session gets an empty set of extra variables, the same as an `env` with no
  // entries.
  auto info = terminal_registry().create_session(shell, cwd, name, env ? env->entries : terminal::ExtraVariables{});
  if (!info) return fail(info.error());
  return terminal::to_json(*info);
}

Result<ordered_json> write_to_terminal(const std::string& session_id, const std::string& data) {
  if (auto written = terminal_registry().write_to_session(session_id, data); !written) return fail(written.error());
  return ordered_json(nullptr);
}

Result<ordered_json> resize_terminal(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) {
  if (auto resized = terminal_registry().resize_session(session_id, cols, rows); !resized) return fail(resized.error());
  return ordered_json(nullptr);
}

Result<ordered_json> close_terminal_session(const std::string& session_id) {
  terminal_registry().close_session(session_id);
  return ordered_json(nullptr);
}

Result<ordered_json> get_terminal_sessions() {
  // Starts as an explicit array because a default JSON value is null; with no sessions the answer
  // is therefore [] and not null.
  ordered_json list = ordered_json::array();
  for (const auto& info : terminal_registry().get_sessions()) list.push_back(terminal::to_json(info));
  return list;
}

Result<ordered_json> detect_session_agent(const std::string& session_id) {
  return agent_or_null(terminal_registry().detect_agent(session_id));
}

Result<ordered_json> check_process_alive(std::uint32_t pid) {
  // 0 and numbers beyond the signed range would address process groups (or every process), not
  // the process that was asked about.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return ordered_json(false);
  // Signal 0 delivers nothing and only checks that the process could be signalled. A process that
  // has exited but has not yet been waited for still counts as alive. The range test above matters
  // for the cast: 4294967295 would become -1, which addresses every process the caller may signal.
  return ordered_json(::kill(static_cast<pid_t>(pid), 0) == 0);
}

Result<ordered_json> get_host_agent_context() { return agent_or_null(terminal::detect_host_agent_from_env()); }

Result<ordered_json> read_clipboard_image() {
  auto path = host::read_clipboard_image_to_file();
  if (!path) return fail(path.error());
  // Two levels are unpacked here: a failed read was returned above as an error, while a successful
  // read without an image gives null.
  return *path ? ordered_json(path->value()) : ordered_json(nullptr);
}

Result<ordered_json> read_clipboard_file_paths() {
  ordered_json list = ordered_json::array();
  for (const auto& path : host::read_clipboard_file_paths()) list.push_back(path);
  return list;
}

// The lambdas take their arguments by value and capture nothing. Since the registry is looked up
// when a command runs, one installed after binding still takes effect.
void bind_terminal_commands(app::Router& router) {
  using std::optional;
  using std::string;
  router.bind("create_terminal_session", [](optional<string> shell, optional<string> cwd, optional<string> name,
                                             optional<models::EnvironmentVariables> env) {
    return create_terminal_session(shell, cwd, name, env);
  });
  router.bind("write_to_terminal", [](string session_id, string data) { return write_to_terminal(session_id, data); });
  router.bind("resize_terminal", [](string session_id, std::uint16_t cols, std::uint16_t rows) {
    return resize_terminal(session_id, cols, rows);
  });
  router.bind("close_terminal_session", [](string session_id) { return close_terminal_session(session_id); });
  router.bind("get_terminal_sessions", [] { return get_terminal_sessions(); });
  router.bind("detect_session_agent", [](string session_id) { return detect_session_agent(session_id); });
  router.bind("check_process_alive", [](std::uint32_t pid) { return check_process_alive(pid); });
  router.bind("get_host_agent_context", [] { return get_host_agent_context(); });
  router.bind("read_clipboard_file_paths", [] { return read_clipboard_file_paths(); });
  router.bind("read_clipboard_image", [] { return read_clipboard_image(); });
}

}  // namespace tessary::commands
