/*
 * Finds the home and executable folders and reads or edits the `mcpServers` entries in Claude
 * Code's user file. Registering and unregistering only supply the change to make;
 * edit_claude_config does the checking, locking and replacing around it. The executable folder has
 * a process-wide override behind a mutex, which wins over the /proc lookup.
 */
#include "commands/claude_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/utf8.hpp"

namespace tessary::commands {
namespace {

std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_executable_directory_override;

}  // namespace

std::optional<std::filesystem::path> home_directory() {
  // An empty or relative HOME is passed over in favour of the account entry.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                    entry->pw_dir[0] == '/')
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_directory() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_executable_directory_override) return g_executable_directory_override;
  }
  std::error_code error;
  // The overload with an error code reports a failed lookup as nullopt instead of throwing.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

void use_executable_directory_for_tests(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_override_mutex);
  g_executable_directory_override = std::move(folder);
}

std::filesystem::path claude_json_path(const std::filesystem::path& home) { return home / ".claude.json"; }

ClaudeConfigOptions claude_json_options() {
  return ClaudeConfigOptions{.display_name = "~/.claude.json", .check_mcp_servers = true};
}

bool claude_json_registers(const std::filesystem::path& home, const std::string& server) {
  auto document = read_claude_config(claude_json_path(home), claude_json_options());
  // False therefore also covers a file that cannot be read or parsed, not just an absent server.
  if (!document) return false;
  const auto servers = document->find("mcpServers");
  return servers != document->end() && servers->is_object() && servers->contains(server);
}

Status register_claude_mcp_server(const std::filesystem::path& home, const std::string& server,
                                  const nlohmann::json& entry) {
  return edit_claude_config(
      claude_json_path(home),
      [&](nlohmann::json& document) -> Status {
        // Creates `mcpServers` when it is missing and replaces an entry of the same name.
        // check_mcp_servers has the editor refuse a non-object there, on which indexing by name
        // could throw.
        document["mcpServers"][server] = entry;
        return {};
      },
      claude_json_options());
}

Status unregister_claude_mcp_server(const std::filesystem::path& home, const std::string& server) {
  ClaudeConfigOptions options = claude_json_options();
  // Without this, removing from a missing file would edit an empty object instead of doing
  // nothing.
  options.skip_when_missing = true;
  return edit_claude_config(
      claude_json_path(home),
      [&](nlohmann::json& document) -> Status {
        if (auto servers = document.find("mcpServers"); servers != document.end() && servers->is_object())
          servers->erase(server);
        return {};
      },
      options);
}

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace tessary::commands
