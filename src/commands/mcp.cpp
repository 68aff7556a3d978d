/*
 * Installs the tessary-mcp program under the user's home and keeps its entry in Claude's
 * configuration. The status, install and configuration text commands find the program through
 * find_mcp_binary(), which prefers the installed copy to the one beside the executable. Installing
 * copies the program first and registers it afterwards, so the entry names a file already in
 * place. auto_sync_mcp_binary() later renews that copy from the bundled program. The disk is the
 * only shared state, looked at afresh on each call.
 */
#include "commands/mcp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/router.hpp"
#include "commands/background_process.hpp"
#include "commands/claude_config_editor.hpp"
#include "commands/claude_paths.hpp"
#include "commands/file_copy.hpp"
#include "common/log.hpp"
#include "common/unique_fd.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;

// The key of the entry in the configuration: registering, checking and removing must use the same
// text, or an existing entry is no longer found.
constexpr const char* kServerName = "Tessary";
constexpr const char* kProgramName = "tessary-mcp";
constexpr mode_t kProgramMode = 0755;

// The configuration files of the set-up guides that open_mcp_config_file may create and open.
constexpr std::array<std::string_view, 4> kOpenableConfigFiles = {
    "~/.claude.json", "~/.cursor/mcp.json", "~/.codeium/windsurf/mcp_config.json", "~/.copilot/mcp-config.json"};

fs::path installed_copy(const fs::path& home) { return home / ".local" / "bin" / kProgramName; }

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

nlohmann::json registration_entry(const std::string& command) {
  return {{"type", "stdio"}, {"command", command}, {"args", nlohmann::json::array()}};
}

// Follows links, unlike exists_at, so a linked program gives the time of the file it points to.
std::optional<timespec> modification_time(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim;
}

// Nanoseconds count only when the seconds are equal: 10 s 5 ns is later than 10 s 3 ns, but not
// later than 11 s 0 ns.
bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Both paths must exist to be resolved; if either cannot be, the answer is false.
bool same_canonical_path(const fs::path& a, const fs::path& b) {
  std::error_code error_a, error_b;
  const auto canonical_a = fs::canonical(a, error_a);
  const auto canonical_b = fs::canonical(b, error_b);
  return !error_a && !error_b && canonical_a == canonical_b;
}

Status copy_program(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(error.message());
  // The kept times matter to auto_sync_mcp_binary(). If a program built at 10:00 got its copying
  // time of 12:00, a replacement built at 11:00 would look older and never be synced.
  return replace_with_copy(source, target, kProgramMode, /*keep_times=*/true);
}

// Writes the empty skeleton only when nothing exists at the path.
Status write_skeleton(const fs::path& path) {
  // O_EXCL makes the test and the creation one step, so a file that appears in between is not
  // overwritten. EEXIST is success, and a new file is readable and writable by its owner only.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno == EEXIST ? Status{} : fail(std::strerror(errno));
  const std::string text = claude_config_text({{"mcpServers", nlohmann::json::object()}});
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return fail(std::strerror(errno));
  return {};
}

}  // namespace

// The exact name wins. Only a development run goes on to names with a suffix after "tessary-mcp-",
// passing over ".dwarf" files; among several, the first the directory listing yields is taken, in
// no particular order.
std::optional<fs::path> find_bundled_mcp_binary(const fs::path& executable_folder, bool development) {
  const fs::path program = executable_folder / kProgramName;
  if (exists_at(program)) return program;
  if (!development) return std::nullopt;
  std::error_code error;
  fs::directory_iterator entries(executable_folder, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    const std::string name = path_text(entry.path().filename());
    if (name.starts_with(std::string(kProgramName) + "-") && !name.ends_with(".dwarf")) return entry.path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_bundled_mcp_binary() {
  const auto folder = executable_directory();
  if (!folder) return std::nullopt;
  return find_bundled_mcp_binary(*folder, kDevelopmentLookups);
}

std::optional<fs::path> find_mcp_binary() {
  if (const auto home = home_directory(); home && exists_at(installed_copy(*home))) return installed_copy(*home);
  return find_bundled_mcp_binary();
}

bool check_claude_settings() {
  const auto home = home_directory();
  return home && claude_json_registers(*home, kServerName);
}

McpStatus check_mcp_status() {
  McpStatus status;
  if (const auto program = find_mcp_binary()) {
    status.binary_exists = true;
    status.binary_path = path_text(*program);
  }
  status.installed_in_claude = check_claude_settings();
  return status;
}

Result<std::string> install_mcp_to_claude() {
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  const auto source = find_mcp_binary();
  if (!source) {
    return fail("tessary-mcp binary not found. Build it with `cmake --build build --target tessary-mcp` "
                "(scripts/build builds it beside the tessary executable).");
  }
  // A ~/.claude.json link that cannot be written stops the install before the copy.
  if (auto writable = check_claude_config_writable(claude_json_path(*home), claude_json_options()); !writable) {
    return fail(writable.error());
  }
  const fs::path target = installed_copy(*home);
  // On a repeated install the search returns the installed copy itself, which must not be copied
  // onto itself.
  if (*source != target) {
    if (auto copied = copy_program(*source, target); !copied) return fail(copied.error());
  }
  const std::string command = path_text(target);
  auto edited = register_claude_mcp_server(*home, kServerName, registration_entry(command));
  if (!edited) return fail(edited.error());
  spdlog::info("MCP server installed to Claude Code (~/.claude.json)");
  return command;
}

Status uninstall_mcp_from_claude() {
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  // Read before the edit and used for the log alone: without a configuration file there was
  // nothing to remove.
  const bool existed = exists_at(claude_json_path(*home));
  auto edited = unregister_claude_mcp_server(*home, kServerName);
  if (!edited) return edited;
  if (existed) spdlog::info("MCP server removed from Claude Code (~/.claude.json)");
  return {};
}

// Only builds text and writes nothing. With no program found it names the place where an install
// would put it, and the "~" form remains only when the home folder is unknown too.
Result<std::string> get_mcp_config_json() {
  std::string command = "~/.local/bin/tessary-mcp";
  if (const auto program = find_mcp_binary()) {
    command = path_text(*program);
  } else if (const auto home = home_directory()) {
    command = path_text(installed_copy(*home));
  }
  return claude_config_text({{"mcpServers", {{kServerName, registration_entry(command)}}}});
}

Status open_mcp_config_file(const std::string& config_path) {
  // The comparison is with the literal "~/" text, so an already expanded path is refused. It comes
  // before any folder or file is created.
  if (std::find(kOpenableConfigFiles.begin(), kOpenableConfigFiles.end(), config_path) == kOpenableConfigFiles.end())
    return fail("Unknown MCP configuration file: " + config_path);
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  // Dropping both characters of "~/" leaves a relative path such as ".cursor/mcp.json". With the
  // slash kept it would be absolute, and joining would discard the home folder.
  const fs::path path = *home / config_path.substr(2);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(error.message());
  if (auto written = write_skeleton(path); !written) return written;
  process::LaunchSpec spec{"xdg-open", {path.string()}, process::current_environment(), {}};
  return start_in_background(spec);
}

void auto_sync_mcp_binary() {
  const auto home = home_directory();
  if (!home) return;
  const fs::path target = installed_copy(*home);
  // Someone who has neither the registration nor a copy never installed the program, so none is
  // put in their home.
  if (!check_claude_settings() && !exists_at(target)) return;
  const auto source = find_bundled_mcp_binary();
  // Looks for the bundled program only, as find_mcp_binary() would return the very copy to be
  // renewed. A target that links to the bundled program is already current.
  if (!source || same_canonical_path(*source, target)) return;
  const auto source_time = modification_time(*source);
  if (!source_time) return;
  const auto target_time = modification_time(target);
  // A missing copy has no time and is created again; equal times mean nothing to do.
  if (target_time && !later(*source_time, *target_time)) return;
  if (auto copied = copy_program(*source, target); !copied) {
    spdlog::warn("Failed to sync MCP binary: {}", copied.error());
    return;
  }
  spdlog::info("MCP binary synced from {} to {}", path_text(*source), path_text(target));
}

void bind_mcp_commands(app::Router& router) {
  router.bind("check_mcp_status", [] { return check_mcp_status(); });
  router.bind("install_mcp_to_claude", [] { return install_mcp_to_claude(); });
  router.bind("uninstall_mcp_from_claude", [] { return uninstall_mcp_from_claude(); });
  router.bind("get_mcp_config_json", [] { return get_mcp_config_json(); });
  router.bind("open_mcp_config_file", [](std::string config_path) { return open_mcp_config_file(config_path); });
}

}  // namespace tessary::commands
