/*
 * Installs the bundled channel server for Claude Code, reports its state, and keeps it and a
 * patched Telegram plug-in file current. Installing copies the scripts under the home directory,
 * runs bun there and registers the server last; uninstalling takes the registration back and
 * restores the plug-in, but leaves the scripts. What is on disk decides the rest:
 * auto_update_channel_scripts acts only when an installed index.ts exists, patch_telegram_plugin
 * only when the server is registered. These functions keep no state of their own between calls.
 */
#include "commands/channel.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/router.hpp"
#include "commands/background_process.hpp"
#include "commands/claude_config_editor.hpp"
#include "commands/claude_paths.hpp"
#include "commands/file_copy.hpp"
#include "common/log.hpp"
#include "common/process_group.hpp"
#include "common/utf8.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both the key in Claude's configuration and the name of the install folder, so changing it would
// lose track of existing installs on both counts.
constexpr const char* kServerName = "tessary-channel";
constexpr const char* kMinimumClaudeVersion = "2.1.80";
// The scripts that travel together: the server, its package list and the lock that pins it.
constexpr std::array<const char*, 3> kScriptFiles = {"index.ts", "package.json", "bun.lock"};
constexpr std::chrono::seconds kInstallTimeLimit{120};
constexpr std::chrono::seconds kVersionProbeTimeLimit{5};
constexpr std::size_t kOutputKeepBytes = 64 * 1024;

// Claude Code's cached server file of its Telegram channel plug-in, version 0.0.4.
constexpr const char* kTelegramCachedServer = ".claude/plugins/cache/claude-plugins-official/telegram/0.0.4/server.ts";

// lstat does not follow links, so a dangling link counts as existing; resolving or opening it
// later can still fail.
bool exists_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> tool_environment(const fs::path& home) {
  auto environment = process::current_environment();
  const char* inherited = std::getenv("PATH");
  process::set_environment_value(environment, "PATH", extended_path(home, inherited ? inherited : ""));
  return environment;
}

// Either started is false and start_error says why, or started is true and run holds the ending,
// exit status and output. Check started before looking at run.
struct ToolRun {
  bool started = false;
  std::string start_error;
  process::CapturedRun run;
};

ToolRun run_tool(const fs::path& home, const std::string& program, std::vector<std::string> args,
                 const fs::path& working_directory, std::chrono::milliseconds time_limit) {
  ToolRun result;
  auto group = process::ProcessGroup::spawn(
      {program, std::move(args), tool_environment(home), working_directory.string()});
  if (!group) {
    result.start_error = group.error();
    return result;
  }
  result.started = true;
  result.run = process::capture_to_end(*group, time_limit, kOutputKeepBytes);
  group->reap();
  return result;
}

// Shared by the install command and the background update so that both use the same flags. The
// frozen lockfile makes bun fail rather than pick versions other than those in bun.lock, and the
// packages' lifecycle scripts are not run.
process::LaunchSpec bun_install_spec(const fs::path& home, const fs::path& folder) {
  return {"bun", {"install", "--frozen-lockfile", "--ignore-scripts", "--no-summary"}, tool_environment(home),
          folder.string()};
}

Status run_bun_install(const fs::path& home, const fs::path& folder) {
  auto spec = bun_install_spec(home, folder);
  const ToolRun install = run_tool(home, spec.program, spec.args, folder, kInstallTimeLimit);
  if (!install.started) return fail("Failed to run bun install: " + install.start_error);
  // Tested before the exit status, so that a run over the limit is reported as such and not by
  // whatever it wrote to stderr.
  if (install.run.ending == process::CapturedRun::Ending::timed_out)
    return fail("bun install failed: timed out after " + std::to_string(kInstallTimeLimit.count()) + " s");
  if (!install.run.status.succeeded()) return fail("bun install failed: " + decode_utf8_lossy(install.run.err));
  return {};
}

nlohmann::json registration_entry(const fs::path& script) {
  // nlohmann::json reads a braced list as an object only when each element is a pair starting with
  // a string. The outer list qualifies; the one after "args" holds plain strings and so becomes
  // the array ["run", path].
  return {{"type", "stdio"}, {"command", "bun"}, {"args", {"run", path_text(script)}}};
}

// Candidates are in order of preference. The first that exists ends the search: if it cannot be
// resolved the result is empty, and later ones are not tried.
std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (!exists_at(candidate)) continue;
    std::error_code error;
    auto canonical = fs::canonical(candidate, error);
    if (error) return std::nullopt;
    return canonical;
  }
  return std::nullopt;
}

// The replacement of the Telegram plug-in's server file and the folder of its manifest.
std::optional<fs::path> find_telegram_replacement(const fs::path& executable_folder, bool development) {
  std::vector<fs::path> candidates;
  if (development) candidates.push_back(executable_folder / ".." / "resources" / "tessary-telegram" / "server.ts");
  candidates.push_back(executable_folder / "resources" / "tessary-channel-bundle" / "tessary-telegram" / "server.ts");
  return first_existing(candidates);
}

std::optional<std::string> sha256_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string content = bytes.str();
  // GLib returns a newly allocated string of lower-case hex digits, which is copied and then
  // released with g_free.
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(content.data()),
                                              content.size());
  std::string text(digest);
  g_free(digest);
  return text;
}

// The digests (hex SHA-256, one per line) of the cached files the replacement was written for.
bool manifest_lists(const fs::path& manifest, const std::string& digest) {
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    // A hex SHA-256 has 64 characters, so anything after them, such as a file name, is ignored.
    // The comparison is case-sensitive, so the manifest must use lower case. A missing manifest
    // yields no lines and therefore lists nothing.
    if (trim(line).substr(0, 64) == digest) return true;
  }
  return false;
}

// The suffix follows the whole name (server.ts.tessary-backup), which keeps the backup in the same
// folder, so restoring is a plain rename.
fs::path telegram_backup_path(const fs::path& cached) { return fs::path(cached.string() + ".tessary-backup"); }

void restore_telegram_plugin(const fs::path& home) {
  const fs::path cached = home / kTelegramCachedServer;
  const fs::path backup = telegram_backup_path(cached);
  if (!exists_at(backup)) return;
  std::error_code error;
  // Replaces the patched file and uses up the backup in one step, so a later patch makes a new
  // one. A failure is only logged, and uninstalling still succeeds.
  fs::rename(backup, cached, error);
  if (error) spdlog::warn("Failed to restore Telegram plugin: {}", error.message());
}

}  // namespace

std::string extended_path(const fs::path& home, std::string_view inherited) {
  // On a PATH the earlier folder wins, so tools found in these places take precedence over the
  // inherited ones.
  std::vector<std::string> folders = {(home / ".bun" / "bin").string(), (home / ".local" / "bin").string(),
                                      (home / ".npm-global" / "bin").string(),
                                      (home / ".nvm" / "current" / "bin").string(),
                                      "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};
  std::string_view rest = inherited;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view element = rest.substr(0, colon);
    // An empty or relative element would depend on the current folder, so both are dropped:
    // "/usr/bin::bin:/bin" adds only /usr/bin and /bin.
    if (!element.empty() && element.front() == '/') folders.emplace_back(element);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  std::string path;
  for (const auto& folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;
    if (!path.empty()) path += ':';
    path += folder;
  }
  return path;
}

// Compares number by number, not as text: 2.1.100 reaches 2.1.80 because 100 is above 80. Missing
// places count as zero, so 2.1 falls short of 2.1.80. Equal versions pass, and a left side without
// any number does not.
bool version_gte(std::string_view a, std::string_view b) {
  const auto numbers = [](std::string_view text) {
    std::vector<std::uint32_t> parsed;
    while (true) {
      const auto dot = text.find('.');
      std::string_view piece = text.substr(0, dot);
      piece = piece.substr(0, piece.find('-'));
      if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
      std::uint32_t value = 0;
      const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      // The whole piece, after its hyphen suffix is cut ("80-beta" is read as 80), must be digits
      // that fit 32 bits; otherwise it is left out, not counted as zero.
      if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) parsed.push_back(value);
      if (dot == std::string_view::npos) break;
      text.remove_prefix(dot + 1);
    }
    return parsed;
  };
  const auto left = numbers(a);
  const auto right = numbers(b);
  if (left.empty()) return false;
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint32_t x = i < left.size() ? left[i] : 0;
    const std::uint32_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

std::optional<fs::path> find_bundled_channel_dir(const fs::path& executable_folder, bool development) {
  std::vector<fs::path> candidates;
  if (development) candidates.push_back(executable_folder / ".." / "resources" / "tessary-channel");
  candidates.push_back(executable_folder / "resources" / "tessary-channel-bundle" / "tessary-channel");
  candidates.push_back(executable_folder / "resources" / "tessary-channel");
  for (const auto& folder : candidates) {
    // A folder counts only if it holds index.ts. The path is then resolved, so callers get one
    // without ".." or links.
    if (!exists_at(folder / "index.ts")) continue;
    std::error_code error;
    auto canonical = fs::canonical(folder, error);
    if (error) return std::nullopt;
    return canonical;
  }
  return std::nullopt;
}

fs::path channel_install_dir(const fs::path& home) { return home / ".local" / "share" / "tessary" / kServerName; }

namespace {
std::optional<fs::path> bundled_channel_dir() {
  const auto folder = executable_directory();
  if (!folder) return std::nullopt;
  return find_bundled_channel_dir(*folder, kDevelopmentLookups);
}
}  // namespace

Result<std::string> install_channel_to_claude() {
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  const auto scripts = bundled_channel_dir();
  if (!scripts) return fail("tessary-channel directory not found in app bundle");
  const fs::path target = channel_install_dir(*home);
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail("Failed to create target dir: " + error.message());
  // Each file is checked just before its copy, so a missing one can leave earlier files already
  // replaced. Nothing is rolled back; running the command again overwrites them.
  for (const char* name : kScriptFiles) {
    const fs::path source = *scripts / name;
    if (!exists_at(source)) return fail(std::string(name) + " not found in " + path_text(*scripts));
    if (auto copied = replace_with_copy(source, target / name, 0644, false); !copied)
      return fail(std::string("Failed to copy ") + name + ": " + copied.error());
  }
  // Registration waits for the packages, so a failed bun run does not add an entry for a server
  // lacking them.
  if (auto installed = run_bun_install(*home, target); !installed) return fail(installed.error());

  const fs::path script = target / "index.ts";
  auto edited = register_claude_mcp_server(*home, kServerName, registration_entry(script));
  if (!edited) return fail(edited.error());
  spdlog::info("Channel MCP server installed to Claude Code (~/.claude.json)");
  return path_text(target);
}

Status uninstall_channel_from_claude() {
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  // Unregistering comes first, and if it fails the plug-in stays as it is. patch_telegram_plugin
  // requires the registration, so it will not patch again what is restored here.
  auto edited = unregister_claude_mcp_server(*home, kServerName);
  if (!edited) return edited;
  restore_telegram_plugin(*home);
  spdlog::info("Channel MCP server removed from Claude Code");
  return {};
}

Result<ChannelStatus> check_channel_status() {
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  ChannelStatus status;
  // A tool that is missing, overruns 5 s or exits with a failure is reported as not installed, not
  // as an error. The probes run one after the other, so their limits add up to 10 s.
  const ToolRun bun = run_tool(*home, "bun", {"--version"}, {}, kVersionProbeTimeLimit);
  if (bun.started && bun.run.ending == process::CapturedRun::Ending::exited && bun.run.status.succeeded()) {
    status.bun_installed = true;
    status.bun_version = trim(decode_utf8_lossy(bun.run.out));
  }
  const ToolRun claude = run_tool(*home, "claude", {"--version"}, {}, kVersionProbeTimeLimit);
  if (claude.started && claude.run.ending == process::CapturedRun::Ending::exited && claude.run.status.succeeded()) {
    const std::string output = trim(decode_utf8_lossy(claude.run.out));
    // Keeps the first word: "2.1.90 (Claude Code)" gives 2.1.90, which meets the 2.1.80 minimum.
    const auto space = output.find_first_of(" \t\r\n\v\f");
    status.claude_installed = true;
    status.claude_version = space == std::string::npos ? output : output.substr(0, space);
    status.claude_version_ok = version_gte(*status.claude_version, kMinimumClaudeVersion);
  }
  const fs::path script = channel_install_dir(*home) / "index.ts";
  if (exists_at(script)) {
    status.channel_script_exists = true;
    status.channel_script_path = path_text(script);
  }
  status.installed_in_claude = claude_json_registers(*home, kServerName);
  return status;
}

Result<ChannelPluginStatus> check_channel_plugins() {
  const auto home = home_directory();
  if (!home) return fail(kHomeUnknown);
  const fs::path list = *home / ".claude" / "plugins" / "installed_plugins.json";
  ChannelPluginStatus status;
  // No list means no plug-ins, and text that is not JSON or has another shape is treated the same;
  // a list that cannot be opened is an error.
  if (!exists_at(list)) return status;
  std::ifstream in(list, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(std::strerror(errno));
  const auto document = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return status;
  const auto plugins = document.find("plugins");
  if (plugins == document.end() || !plugins->is_object()) return status;
  for (const auto& [name, value] : plugins->items()) {
    // The @ is part of the prefix, so a longer name such as "telegram-extra@x" does not match.
    if (name.starts_with("telegram@")) status.telegram_installed = true;
    if (name.starts_with("discord@")) status.discord_installed = true;
  }
  return status;
}

void auto_update_channel_scripts() {
  const auto home = home_directory();
  if (!home) return;
  const fs::path target = channel_install_dir(*home);
  if (!exists_at(target / "index.ts")) return;
  const auto scripts = bundled_channel_dir();
  if (!scripts) return;
  bool copied_any = false;
  bool packages_changed = false;
  for (const char* name : kScriptFiles) {
    const fs::path source = *scripts / name;
    if (!exists_at(source) || same_file_content(source, target / name)) continue;
    // A failed copy is logged and the loop goes on, so one file does not hold back the others.
    if (auto copied = replace_with_copy(source, target / name, 0644, false); !copied) {
      spdlog::warn("Failed to auto-update channel {}: {}", name, copied.error());
      continue;
    }
    copied_any = true;
    // A new index.ts alone runs with the packages already there; only a changed package.json or
    // bun.lock calls for bun.
    if (std::string_view(name) != "index.ts") packages_changed = true;
  }
  if (packages_changed) {
    // Unlike in the install command, nothing waits for bun here, so only a failure to start it is
    // noticed.
    if (auto started = start_in_background(bun_install_spec(*home, target), kInstallTimeLimit); !started)
      spdlog::warn("Failed to run bun install: {}", started.error());
  }
  if (copied_any) spdlog::info("Channel scripts auto-updated from app bundle");
}

void patch_telegram_plugin() {
  const auto home = home_directory();
  if (!home) return;
  const fs::path cached = *home / kTelegramCachedServer;
  if (!exists_at(cached) || !claude_json_registers(*home, kServerName)) return;
  const auto folder = executable_directory();
  if (!folder) return;
  const auto replacement = find_telegram_replacement(*folder, kDevelopmentLookups);
  if (!replacement) return;
  const auto cached_digest = sha256_of_file(cached);
  // Equal content means the replacement is already in place.
  if (!cached_digest || same_file_content(*replacement, cached)) return;
  // Only a cached file whose digest the manifest lists is replaced; a plug-in file with any other
  // content is left alone.
  if (!manifest_lists(replacement->parent_path() / "manifest.sha256", *cached_digest)) return;

  struct stat info {};
  const mode_t mode = ::stat(cached.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
  const fs::path backup = telegram_backup_path(cached);
  // An existing backup is kept as it is. A failed backup also stops the patch, since
  // restore_telegram_plugin would then have nothing to put back.
  Status patched = exists_at(backup) ? Status{} : replace_with_copy(cached, backup, mode, true);
  if (patched) patched = replace_with_copy(*replacement, cached, mode, false);
  if (!patched) {
    spdlog::warn("Failed to patch Telegram plugin: {}", patched.error());
    return;
  }
  spdlog::info("Telegram plugin patched from app bundle");
}

void bind_channel_commands(app::Router& router) {
  router.bind("install_channel_to_claude", [] { return install_channel_to_claude(); });
  router.bind("uninstall_channel_from_claude", [] { return uninstall_channel_from_claude(); });
  router.bind("check_channel_status", [] { return check_channel_status(); });
  router.bind("check_channel_plugins", [] { return check_channel_plugins(); });
  router.bind("get_channel_stats", [] { return get_channel_stats(); });
  router.bind("get_channel_agents", [] { return get_channel_agents(); });
}

}  // namespace tessary::commands
