/*
 * Finds out which command line tools are installed by running child processes, and keeps the
 * combined answer in a process-wide cache. A forced refresh skips reading that cache but still
 * replaces it. Each tool gets its own thread, which locates the program, climbs from its real file
 * to the package that installed it, and also runs it for its version. The threads write to
 * separate slots that are read only after all of them have been joined. An answer with a failed
 * probe is returned but not cached.
 */
#include "commands/agent_versions.hpp"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "agent_tracker/text.hpp"
#include "app/router.hpp"
#include "common/clock.hpp"
#include "common/file_text.hpp"
#include "common/process_group.hpp"
#include "common/utf8.hpp"
#include "commands/schedule_chat.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using agent_tracker::trim_unicode;

// Applies to each child separately: one tool runs two children in turn, so its probe can spend
// about ten seconds on them.
constexpr auto kProbeTimeLimit = std::chrono::seconds(5);
constexpr std::size_t kKeptOutputBytes = 64 * 1024;
constexpr auto kCacheLifetime = std::chrono::seconds(3600);
constexpr int kPackageSearchDepth = 5;

// The program column is the argument for `which`, the command that is run, and the name looked for
// in a package's "bin".
constexpr std::array<AgentTool, 9> kTools{{
    {"claude-code", "Claude Code", "claude"},
    {"codex-cli", "Codex CLI", "codex"},
    {"gemini-cli", "Gemini CLI", "gemini"},
    {"aider", "Aider", "aider"},
    {"opencode", "OpenCode", "opencode"},
    {"crush", "Crush", "crush"},
    {"amp", "Amp", "amp"},
    {"copilot-cli", "Copilot CLI", "copilot"},
    {"goose", "Goose", "goose"},
}};

struct CachedVersions {
  std::chrono::steady_clock::time_point stored_at;
  std::vector<AgentVersionInfo> rows;
};
// Guards version_cache and is held only to copy or store rows, never while probes run.
std::mutex cache_mutex;
std::optional<CachedVersions> version_cache;

// How one child run ended.
struct ChildRun {
  std::optional<std::string> start_error;
  bool timed_out = false;
  process::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs one child to its end with PATH replaced by `path`. A failed start is reported in
// start_error, and the other fields then keep their defaults.
ChildRun run_probe_child(std::string_view program, std::vector<std::string> args, const std::string& path) {
  auto environment = process::current_environment();
  process::set_environment_value(environment, "PATH", path);
  auto group =
      process::ProcessGroup::spawn(process::LaunchSpec{std::string(program), std::move(args), std::move(environment), ""});
  ChildRun run;
  if (!group) {
    run.start_error = group.error();
    return run;
  }
  process::CapturedRun captured = process::capture_to_end(*group, kProbeTimeLimit, kKeptOutputBytes);
  group->reap();  // past the limit the whole group has been killed; the leader is reaped either way
  run.timed_out = captured.ending == process::CapturedRun::Ending::timed_out;
  run.status = captured.status;
  run.out = std::move(captured.out);
  run.err = std::move(captured.err);
  return run;
}

// Exit code 1 reads "1"; a child ended by signal 9 reads "signal 9".
std::string describe_status(const process::ExitStatus& status) {
  return status.exited_normally ? std::to_string(status.code) : "signal " + std::to_string(status.signal);
}

// The exit status does not decide anything here: a version found in the output counts even when
// the program reports failure. Standard output is tried before standard error.
std::optional<std::string> version_from_run(std::string_view program, const ChildRun& run) {
  if (run.start_error) {
    spdlog::warn("[agent-versions] {} --version exec error: {}", program, *run.start_error);
    return std::nullopt;
  }
  if (run.timed_out) {
    spdlog::warn("[agent-versions] {} --version timed out ({}s)", program, kProbeTimeLimit.count());
    return std::nullopt;
  }
  const std::string out = decode_utf8_lossy(run.out);
  const std::string err = decode_utf8_lossy(run.err);
  if (auto version = parse_version(out)) return version;
  if (auto version = parse_version(err)) return version;
  spdlog::warn("[agent-versions] {} --version parse failed: exit={} stdout=\"{}\" stderr=\"{}\"", program,
               describe_status(run.status), trim_unicode(out), trim_unicode(err));
  return std::nullopt;
}

// The row for a tool that was not found; installed, version and binary_path keep their defaults.
// detect_single_agent also starts from it and fills in what it learns.
AgentVersionInfo not_installed(const AgentTool& tool, std::int64_t detected_at) {
  AgentVersionInfo info;
  info.agent_id = tool.id;
  info.agent_name = tool.name;
  info.binary_name = tool.program;
  info.detected_at = detected_at;
  return info;
}

}  // namespace

const std::array<AgentTool, 9>& agent_tool_table() { return kTools; }

// ordered_json keeps the order of insertion, so the order of these lines is the order of the keys.
// Unknown values are written as null, so the keys are always present.
nlohmann::ordered_json to_json(const AgentVersionInfo& info) {
  nlohmann::ordered_json json;
  json["agentId"] = info.agent_id;
  json["agentName"] = info.agent_name;
  json["binaryName"] = info.binary_name;
  json["installed"] = info.installed;
  json["version"] = info.version ? nlohmann::ordered_json(*info.version) : nlohmann::ordered_json(nullptr);
  json["binaryPath"] = info.binary_path ? nlohmann::ordered_json(*info.binary_path) : nlohmann::ordered_json(nullptr);
  json["detectedAt"] = info.detected_at;
  return json;
}

// A word must match as a whole, so "1.2.3-beta" is not accepted, and the capture leaves out the
// "v": "v1.2.3" gives "1.2.3".
std::optional<std::string> parse_version(std::string_view text) {
  static const RE2 three_parts(R"(v?(\d{1,10}\.\d{1,10}\.\d{1,10}))");
  static const RE2 two_parts(R"(v?(\d{1,10}\.\d{1,10}))");
  std::vector<std::string_view> words;
  const std::string spaced = agent_tracker::collapse_whitespace(text);
  std::size_t start = 0;
  // With no separator left, end is the text's size and start moves one past it, which ends the
  // loop. Empty text yields a single empty word, which matches neither pattern.
  while (start <= spaced.size()) {
    std::size_t end = std::min(spaced.find_first_of(" /", start), spaced.size());
    std::string_view word = std::string_view(spaced).substr(start, end - start);
    while (!word.empty() && (word.back() == ',' || word.back() == '.')) word.remove_suffix(1);
    words.push_back(word);
    start = end + 1;
  }
  // The pattern loop is the outer one, so a three-part version anywhere beats an earlier two-part
  // one: "2.40 build 1.2.3" gives "1.2.3".
  for (const RE2* pattern : {&three_parts, &two_parts}) {
    for (std::string_view word : words) {
      std::string version;
      if (RE2::FullMatch(re2::StringPiece(word.data(), word.size()), *pattern, &version)) return version;
    }
  }
  return std::nullopt;
}

// Whether the package's "bin" installs a program of that name: an object with that key, or a
// single path, which npm installs under the package's name without its scope.
bool package_installs(std::string_view package_text, std::string_view program_name) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next test.
  const auto package = nlohmann::json::parse(package_text, nullptr, false);
  if (!package.is_object()) return false;
  const auto bin = package.find("bin");
  if (bin == package.end()) return false;
  if (bin->is_object()) return bin->contains(program_name);
  if (!bin->is_string()) return false;
  const auto name = package.find("name");
  if (name == package.end() || !name->is_string()) return false;
  std::string_view unscoped = name->get_ref<const std::string&>();
  // For "@scope/tool" the slash is at 6, so 7 characters go and "tool" remains. Without a slash,
  // npos + 1 wraps to 0 and nothing is removed.
  if (unscoped.starts_with('@')) unscoped.remove_prefix(std::min(unscoped.find('/') + 1, unscoped.size()));
  return unscoped == program_name;
}

std::optional<std::string> read_node_package_version(const std::string& program_path, std::string_view program_name) {
  char resolved_buffer[PATH_MAX];
  // Package managers often put a symbolic link on the search path; resolving it makes the climb
  // start in the package's own folder instead of the folder of links.
  if (::realpath(program_path.c_str(), resolved_buffer) == nullptr) {
    spdlog::info("[agent-versions] {} canonicalize failed: {}", program_path, std::strerror(errno));
    return std::nullopt;
  }
  const fs::path resolved(resolved_buffer);
  spdlog::info("[agent-versions] {} resolved to \"{}\"", program_path, decode_utf8_lossy(resolved.native()));
  fs::path folder = resolved.parent_path();
  // The program's own folder counts as the first: for /a/b/c/d/e/f/x the folders f, e, d, c and b
  // are searched, but not /a.
  for (int depth = 0; depth < kPackageSearchDepth; ++depth) {
    const fs::path package = folder / "package.json";
    std::error_code ec;
    if (fs::exists(package, ec)) {
      auto text = read_regular_file(package, 1 << 20);
      // A package.json that exists but cannot be read ends the search, whereas one that does not
      // install the program only sends it a folder higher.
      if (!text) return std::nullopt;
      std::string_view rest(package_installs(*text, program_name) ? std::string_view(*text) : std::string_view());
      while (!rest.empty()) {
        std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = trim_unicode(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // The text is scanned line by line for one that begins with the key. In `"version":
        // "1.4.2",` the colon is at 9 and the value's quotes at 11 and 17, so the 5 characters
        // from 12 are taken.
        if (!line.starts_with("\"version\"")) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::size_t open = line.find('"', colon + 1);
        std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return parse_version(line.substr(open + 1, close - open - 1));
      }
    }
    // The root folder is its own parent, so without this check the remaining rounds would search
    // it again.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

// A failed, timed-out or empty `which` returns the row as not installed. Once a path is found the
// tool counts as installed, even if neither source yields a version.
AgentVersionInfo detect_single_agent(const AgentTool& tool) {
  AgentVersionInfo info = not_installed(tool, std::max<std::int64_t>(0, now_ms()));
  const std::string path = extended_path();
  ChildRun which = run_probe_child("which", {std::string(tool.program)}, path);
  if (which.start_error || which.timed_out || !which.status.succeeded()) return info;
  std::string found(trim_unicode(decode_utf8_lossy(which.out)));
  if (found.empty()) return info;
  info.installed = true;
  auto package_version = read_node_package_version(found, tool.program);
  auto run_version = version_from_run(tool.program, run_probe_child(tool.program, {"--version"}, path));
  // The package's version wins when both sources give one.
  info.version = package_version ? package_version : run_version;
  info.binary_path = std::move(found);
  return info;
}

std::vector<AgentVersionInfo> detect_agent_versions(bool force_refresh) {
  using Clock = std::chrono::steady_clock;
  if (!force_refresh) {
    std::lock_guard lock(cache_mutex);
    if (version_cache && Clock::now() - version_cache->stored_at < kCacheLifetime) return version_cache->rows;
  }

  const std::int64_t started_at = std::max<std::int64_t>(0, now_ms());
  // An empty slot means that the probe threw or its thread never started, which is different from
  // a tool that was found to be missing.
  std::array<std::optional<AgentVersionInfo>, kTools.size()> found;
  {
    // The threads refer to found, so they must end before it is read. Leaving this block destroys
    // the vector, and each jthread joins as it is destroyed.
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < kTools.size(); ++i) {
      try {
        probes.emplace_back([&found, i] {
          // An exception that left the thread's function would terminate the process, so it is
          // caught here and the slot stays empty.
          try {
            found[i] = detect_single_agent(kTools[i]);
          } catch (const std::exception& error) {
            spdlog::warn("[agent-versions] {} probe failed: {}", kTools[i].program, error.what());
          }
        });
      } catch (const std::system_error& error) {
        spdlog::warn("[agent-versions] {} probe not started: {}", kTools[i].program, error.what());
      }
    }
  }  // every probe has ended here

  std::vector<AgentVersionInfo> rows;
  bool complete = true;
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    complete = complete && found[i].has_value();
    // A failed probe is shown as not installed, but complete is then false, so the next call
    // probes again instead of repeating this guess for an hour.
    rows.push_back(found[i] ? std::move(*found[i]) : not_installed(kTools[i], started_at));
  }
  std::sort(rows.begin(), rows.end(),
            [](const AgentVersionInfo& a, const AgentVersionInfo& b) { return a.agent_id < b.agent_id; });
  if (complete) {
    std::lock_guard lock(cache_mutex);
    version_cache = CachedVersions{Clock::now(), rows};
  }
  return rows;
}

void bind_agent_versions_commands(app::Router& router) {
  router.bind("detect_agent_versions", [](bool force_refresh) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : detect_agent_versions(force_refresh)) list.push_back(to_json(row));
    return list;
  });
}

}  // namespace tessary::commands
