/*
 * Finds a coding agent's command-line tool, runs it in a throwaway folder and turns its output
 * into the chat answer. schedule_chat_cli() picks the tool and its arguments, run_cli() resolves
 * the program, launches it and captures its output, and extended_path() supplies the same folders
 * for the lookup and for the tool's own PATH. The calling thread is blocked until the tool ends or
 * its time limit passes.
 */
#include "commands/schedule_chat.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "common/process_group.hpp"
#include "common/utf8.hpp"
#include "scheduler/run_launch.hpp"

namespace tessary::commands {
namespace {

constexpr std::size_t kKeptOutputBytes = 16 * 1024 * 1024;

// A private folder (mode 0700) removed with its contents when the run is over.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-chat-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and pattern
    // holds the real folder name afterwards. An empty path_ is how callers recognise a failure.
    if (::mkdtemp(pattern.data())) path_ = pattern;
    else error_ = std::strerror(errno);
  }
  ~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::string error_;
};

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  // A folder can pass the X_OK test too, so the regular-file test is what rules it out. stat
  // follows symbolic links, so a linked tool is accepted.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Order is priority: a tool in the home folders wins over one of the same name further along.
// Duplicates are kept, as they do not change which file is found first.
std::string extended_path() {
  std::vector<std::string> folders;
  const std::string home = scheduler::home_directory();
  if (!home.empty() && home.front() == '/') {
    for (const char* sub : {".bun/bin", ".local/bin", ".npm-global/bin", ".nvm/current/bin", ".cargo/bin"}) {
      folders.push_back((std::filesystem::path(home) / sub).string());
    }
  }
  for (const char* system : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"}) folders.emplace_back(system);
  if (const char* inherited = std::getenv("PATH")) {
    std::string_view rest = inherited;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty PATH entry means the current folder, so it is dropped with the relative ones:
      // "/usr/bin::bin:/bin" adds just /usr/bin and /bin.
      if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);  // no relative entries
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string joined;
  for (const auto& folder : folders) {
    if (!joined.empty()) joined += ':';
    joined += folder;
  }
  return joined;
}

Result<std::string> resolve_binary(std::string_view program) {
  const std::string path = extended_path();
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // On the last entry colon is npos, and substr then takes all that remains.
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / program;
    if (is_executable_file(candidate)) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(fmt::format("Could not find '{}' CLI. Please ensure it is installed and available in your PATH.", program));
}

Result<std::string> run_cli(std::string_view program, const std::vector<std::string>& args, std::string_view label,
                            std::int64_t limit_seconds, bool with_stdin, std::string_view stdin_text) {
  auto binary = resolve_binary(program);
  if (!binary) return fail(binary.error());
  // Declared before the process starts, so the folder outlives the run and is removed on every
  // return below.
  PrivateTempDir folder;
  const std::string spawn_prefix = with_stdin ? fmt::format("Failed to spawn {}: ", label) : fmt::format("{} error: ", label);
  if (folder.path().empty()) return fail(spawn_prefix + folder.error());

  process::LaunchSpec spec;
  spec.environment = process::current_environment();
  process::set_environment_value(spec.environment, "PATH", extended_path());
  spec.working_directory = folder.path().string();
  if (with_stdin) {
    const auto input_file = folder.path() / "prompt.txt";
    {
      // The inner scope closes the stream, so buffered text reaches the file before the shell
      // opens it.
      std::ofstream out(input_file, std::ios::binary);
      out.write(stdin_text.data(), static_cast<std::streamsize>(stdin_text.size()));
      if (!out) return fail(fmt::format("Failed to write to {} stdin: {}", label, std::strerror(errno)));
    }
    // The tool and the prompt file are passed as positional parameters, never as shell text.
    spec.program = "/bin/sh";
    // The tool's path becomes $0 and the prompt file $1. After the shift, "$@" holds just the
    // tool's own arguments, for example -p --output-format json. exec replaces the shell, so the
    // status collected later is the tool's.
    spec.args = {"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", *binary, input_file.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
  } else {
    spec.program = *binary;
    spec.args = args;
  }
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) return fail(spawn_prefix + group.error());
  auto captured = process::capture_to_end(*group, std::chrono::seconds(limit_seconds), kKeptOutputBytes);
  group->reap();
  // Tested before the exit status, so a run stopped by the limit is reported as a timeout and not
  // as a failed tool.
  if (captured.ending == process::CapturedRun::Ending::timed_out) return fail(fmt::format("{} timed out", label));
  if (!captured.status.succeeded()) {
    return fail(fmt::format("{} failed: {}", label, decode_utf8_lossy(captured.err)));
  }
  return decode_utf8_lossy(captured.out);
}

Result<std::string> schedule_chat_cli(const std::string& provider, const std::string& prompt) {
  if (provider == "claude") {
    auto out = run_cli("claude", {"-p", "--output-format", "json"}, "Claude CLI", kChatToolLimitSeconds, true, prompt);
    if (!out) return out;
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object. So
    // {"result":"Hi"} answers Hi, and output of another shape is answered unchanged.
    auto parsed = nlohmann::json::parse(*out, nullptr, false);
    if (parsed.is_object() && parsed.contains("result") && parsed["result"].is_string()) {
      return parsed["result"].get<std::string>();
    }
    return out;
  }
  if (provider == "gemini") return run_cli("gemini", {"-p", prompt}, "Gemini CLI", kChatToolLimitSeconds);
  if (provider == "copilot") return run_cli("copilot", {"-p", prompt}, "Copilot CLI", kChatToolLimitSeconds);
  if (provider == "codex") {
    return run_cli("codex", {"exec", "--quiet", "-p", prompt}, "Codex CLI", kChatToolLimitSeconds);
  }
  return fail(fmt::format("Unknown provider: {}", provider));
}

}  // namespace tessary::commands
