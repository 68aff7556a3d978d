#include "commands/claude_bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>

#include "agent_tracker/text.hpp"
#include "app/router.hpp"
#include "commands/blocking.hpp"
#include "commands/claude_config_editor.hpp"
#include "commands/claude_context.hpp"
#include "commands/claude_status_folder.hpp"
#include "common/data_paths.hpp"
#include "common/file_text.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kScriptName = "tessary-status-bridge.sh";
constexpr const char* kNotObject = "Claude settings is not a JSON object";
constexpr const char* kParseFailed = "Failed to parse Claude settings: ";

ClaudeConfigOptions settings_options() {
  return ClaudeConfigOptions{.display_name = "~/.claude/settings.json",
                             .parse_error_prefix = kParseFailed,
                             .not_object_error = kNotObject};
}

std::optional<fs::path> claude_folder() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".claude";
}

bool is_bridge_command(std::string_view command) { return command.ends_with(kScriptName); }

std::optional<std::string> status_command_of(const nlohmann::json& settings) {
  auto line = settings.find("statusLine");
  if (line == settings.end() || !line->is_object()) return std::nullopt;
  auto command = line->find("command");
  if (command == line->end() || !command->is_string()) return std::nullopt;
  return command->get<std::string>();
}

// The saved previous command, trimmed; nothing when the file is missing, unreadable or blank.
std::optional<std::string> read_saved_command() {
  auto file = saved_status_command_path();
  if (!file) return std::nullopt;
  auto text = read_regular_file(*file, 1 << 20);
  if (!text) return std::nullopt;
  std::string trimmed(agent_tracker::trim_unicode(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string shell_single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Writes the whole text into `file` (created with `mode` when missing, emptied when present).
Status write_whole_file(const fs::path& file, std::string_view text, mode_t mode) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(std::strerror(errno));
  while (!text.empty()) {
    ssize_t wrote = ::write(fd.get(), text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Replaces the script by renaming a complete new file over it, so a Claude Code that runs the
// script at this moment reads either the old text or the new one.
Status write_script(const fs::path& script, const std::string& text) {
  std::string temporary = script.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(std::strerror(errno));
  fd.reset();
  Status written = write_whole_file(temporary, text, 0600);
  if (written && ::rename(temporary.c_str(), script.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

std::optional<fs::path> bridge_script_path() {
  auto folder = claude_folder();
  if (!folder) return std::nullopt;
  return *folder / kScriptName;
}

std::optional<fs::path> saved_status_command_path() {
  auto folder = claude_folder();
  if (!folder) return std::nullopt;
  return *folder / ".tessary-original-statusline";
}

std::optional<fs::path> claude_settings_path() {
  auto folder = claude_folder();
  if (!folder) return std::nullopt;
  return *folder / "settings.json";
}

std::optional<std::string> read_claude_status_command() {
  auto file = claude_settings_path();
  if (!file) return std::nullopt;
  auto settings = read_claude_config(*file, settings_options());
  if (!settings) return std::nullopt;
  return status_command_of(*settings);
}

Status write_claude_status_command(const std::optional<std::string>& command) {
  auto file = claude_settings_path();
  if (!file) return fail("Cannot find Claude settings path");
  Status edited = edit_claude_config(
      *file,
      [&command](nlohmann::json& settings) -> Status {
        if (command) {
          settings["statusLine"] = nlohmann::json{{"command", *command}, {"type", "command"}};
        } else {
          settings.erase("statusLine");
        }
        return {};
      },
      settings_options());
  if (edited) return edited;
  // The editor's own texts name their step; a bare system text gets this command's wording.
  if (edited.error().starts_with("Failed to") || edited.error() == kNotObject) return edited;
  return fail("Failed to write Claude settings: " + edited.error());
}

std::string bridge_script_text(const fs::path& status_folder, const fs::path& saved_command,
                               bool has_previous_command) {
  std::string text =
      "#!/bin/bash\n"
      "# Tessary Status Bridge for Claude Code\n"
      "# This script is managed by Tessary. Do not edit manually.\n"
      "# It captures Claude Code's status line data for Tessary to display.\n"
      "\n"
      "input=$(cat)\n"
      "\n"
      "# Save status data for Tessary to read\n"
      "status_dir=" + shell_single_quoted(status_folder.native()) + "\n"
      "if [ ! -e \"$status_dir\" ]; then mkdir -m 700 -- \"$status_dir\" 2>/dev/null; fi\n"
      "if [ -d \"$status_dir\" ] && [ ! -L \"$status_dir\" ] && [ -O \"$status_dir\" ]; then\n"
      "    snapshot=$(mktemp \"$status_dir/.${PPID}.XXXXXX\" 2>/dev/null) &&\n"
      "        { printf '%s\\n' \"$input\" > \"$snapshot\" && mv -f -- \"$snapshot\" \"$status_dir/${PPID}.json\" ||\n"
      "            rm -f -- \"$snapshot\"; }\n"
      "fi\n"
      "\n";
  if (!has_previous_command) return text + "\n";
  return text +
         "# Call original status line command\n"
         "original=$(cat -- " + shell_single_quoted(saved_command.native()) + " 2>/dev/null)\n"
         "if [ -n \"$original\" ]; then\n"
         "    printf '%s\\n' \"$input\" | /bin/bash -c \"$original\"\n"
         "fi\n";
}

Result<std::string> install_claude_bridge() {
  auto script = bridge_script_path();
  if (!script) return fail("Cannot determine bridge script path");
  auto folder = claude_folder();
  if (!folder) return fail("Cannot find ~/.claude directory");
  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0) return fail("~/.claude directory does not exist. Is Claude Code installed?");
  const fs::path saved_file = *saved_status_command_path();

  // Nothing is written before settings.json is known to be an editable object.
  auto settings = read_claude_config(*claude_settings_path(), settings_options());
  if (!settings) {
    if (settings.error().starts_with(kParseFailed) || settings.error() == kNotObject) return fail(settings.error());
    return fail("Failed to read Claude settings: " + settings.error());
  }
  if (auto writable = check_claude_config_writable(*claude_settings_path(), settings_options()); !writable) {
    return fail(writable.error());
  }
  auto status_folder = ensure_claude_status_folder();
  if (!status_folder) return fail("Failed to create status folder: " + status_folder.error());

  std::optional<std::string> previous = status_command_of(*settings);
  if (previous && is_bridge_command(*previous)) previous = read_saved_command();

  if (previous) {
    if (auto saved = write_whole_file(saved_file, *previous, 0600); !saved) {
      return fail("Failed to save original command backup: " + saved.error());
    }
  } else {
    (void)write_whole_file(saved_file, "", 0600);
  }
  if (auto written = write_script(*script, bridge_script_text(*status_folder, saved_file, previous.has_value()));
      !written) {
    return fail("Failed to write bridge script: " + written.error());
  }
  if (::chmod(script->c_str(), 0755) != 0) return fail(std::string("Failed to set script permissions: ") + std::strerror(errno));

  const std::string script_text = decode_utf8_lossy(script->native());
  if (auto written = write_claude_status_command(script_text); !written) return fail(written.error());
  spdlog::info("[Bridge] Installed bridge script at {}", script_text);
  if (previous) spdlog::info("[Bridge] Wrapped original command: {}", *previous);
  return script_text;
}

Status uninstall_claude_bridge() {
  auto script = bridge_script_path();
  if (!script) return fail("Cannot determine bridge script path");
  if (!claude_folder()) return fail("Cannot find ~/.claude directory");

  const std::optional<std::string> saved = read_saved_command();
  if (auto written = write_claude_status_command(saved); !written) return written;
  if (saved) {
    spdlog::info("[Bridge] Restored original command: {}", *saved);
  } else {
    spdlog::info("[Bridge] Removed statusLine from Claude settings");
  }

  struct stat info {};
  if (::lstat(script->c_str(), &info) == 0 && ::unlink(script->c_str()) != 0) {
    return fail(std::string("Failed to remove bridge script: ") + std::strerror(errno));
  }
  ::unlink(saved_status_command_path()->c_str());
  if (auto status_folder = existing_claude_status_folder()) {
    std::error_code ignored;
    fs::remove_all(*status_folder, ignored);
  }
  spdlog::info("[Bridge] Uninstalled bridge script");
  return {};
}

ordered_json check_claude_bridge_status() {
  ordered_json status;
  status["installed"] = false;
  status["originalCommand"] = nullptr;
  auto script = bridge_script_path();
  struct stat info {};
  if (!script || ::stat(script->c_str(), &info) != 0) return status;
  const std::optional<std::string> current = read_claude_status_command();
  if (current && is_bridge_command(*current)) {
    status["installed"] = true;
    if (auto saved = read_saved_command()) status["originalCommand"] = *saved;
  } else if (current) {
    status["originalCommand"] = *current;
  }
  return status;
}

void bind_claude_bridge_commands(app::Router& router) {
  router.bind("install_claude_bridge", [] { return install_claude_bridge(); });
  router.bind("uninstall_claude_bridge", [] { return uninstall_claude_bridge(); });
  router.bind("check_claude_bridge_status", [] { return check_claude_bridge_status(); });
  // The process table and the snapshots are read on the blocking pool.
  router.bind("read_claude_context", [runtime = &router.runtime()](std::uint32_t shell_pid) {
    return run_blocking(*runtime, [shell_pid]() -> Result<ordered_json> {
      auto context = read_claude_context(shell_pid);
      return context ? to_json(*context) : ordered_json(nullptr);
    });
  });
}

}  // namespace tessary::commands
