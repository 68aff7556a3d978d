// Which Claude Code session logs are being written right now: by age of their modification
// time, by the working directory's folder, and by the processes that hold them open. Reads only
// directory listings, file metadata and the process table; never opens a log.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/text.hpp"

// Passed to posix_spawnp so that lsof runs with this process's own environment.
extern char** environ;

namespace tessary::agent_tracker::claude_code {
namespace {

namespace fs = std::filesystem;

// Used by find_latest_session_by_cwd only. The comparison is strict, so an age of exactly 300
// seconds still counts and 301 does not.
constexpr std::int64_t kLatestMaxAgeSeconds = 300;

// Whole seconds from the file's modification time to `now`; nothing when it cannot be read.
std::optional<std::int64_t> age_seconds(const fs::path& file, fs::file_time_type now, bool& in_future) {
  std::error_code error;
  const auto modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  // Reported apart from the age because duration_cast truncates toward zero: a file stamped 0.4
  // seconds ahead of `now` gives an age of 0 and would otherwise look freshly written.
  in_future = modified > now;
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
}

// Turns a directory into the form its log folder has, without the leading dash: "/srv/app" becomes
// "-srv-app" and then "srv-app". folder_key drops the same single dash from the folder's name, so
// the two must change together or nothing matches.
std::string cwd_key(std::string_view working_directory) {
  std::string key(working_directory);
  std::replace(key.begin(), key.end(), '/', '-');
  if (key.starts_with('-')) key.erase(0, 1);
  return key;
}

std::string folder_key(std::string name) {
  if (name.starts_with('-')) name.erase(0, 1);
  return name;
}

bool is_session_log_path(std::string_view path) {
  return path.ends_with(".jsonl") && path.find(".claude/projects/") != std::string_view::npos;
}

// An unsigned 32-bit decimal with an optional leading "+", digits only.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The digit check also refuses empty text, a second sign and trailing characters, before
  // from_chars sees them.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value beyond 32 bits, such as 4294967296, makes from_chars report an error, so it is refused
  // instead of wrapping to another process's number.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The session log each process holds open, from /proc/<pid>/fd (descriptors in ascending order,
// the last matching one wins).
std::map<std::uint32_t, std::string> map_from_proc(const std::vector<std::uint32_t>& pids) {
  std::map<std::uint32_t, std::string> mapped;
  for (const std::uint32_t pid : pids) {
    std::error_code error;
    fs::directory_iterator fds(fs::path("/proc") / std::to_string(pid) / "fd", error);
    // A process that has exited, or whose descriptors may not be listed, is left out of the
    // result; the others are still looked up.
    if (error) continue;
    std::vector<std::pair<long, fs::path>> links;
    for (const auto& fd : fds) {
      long number = 0;
      const std::string name = fd.path().filename().string();
      std::from_chars(name.data(), name.data() + name.size(), number);
      links.emplace_back(number, fd.path());
    }
    // Directory order is unspecified, and as text "10" would come before "9", so the names are
    // compared as numbers. The order decides the result: with logs open on descriptors 5 and 12,
    // the later assignment leaves the one on 12.
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [number, link] : links) {
      std::error_code link_error;
      const fs::path target = fs::read_symlink(link, link_error);
      // A descriptor can be closed between the listing and this read; that costs only this link,
      // not the process.
      if (link_error) continue;
      const std::string text = path_text(target);
      if (is_session_log_path(text)) mapped[pid] = text;
    }
  }
  return mapped;
}

// Runs `lsof -p <pids> -Fpn` and returns what it wrote to standard output; nothing when it
// cannot be started. Its exit status is not looked at.
std::optional<std::string> run_lsof(const std::string& pid_list) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of programs started elsewhere in this process, where a
  // stray write end would delay the end of output. The copy that dup2 makes on the child's
  // standard output does not carry the flag, so lsof can still write to it.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // argv needs pointers to writable characters, hence local strings instead of literals; they must
  // outlive the spawn call.
  std::string program = "lsof", flag_p = "-p", flag_f = "-Fpn", pids = pid_list;
  char* argv[] = {program.data(), flag_p.data(), pids.data(), flag_f.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "lsof", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char chunk[65536];
  // Reads until end of file, which comes only when no write end is left open. That is why the
  // parent closed its own copy above; otherwise this loop would wait forever.
  while (true) {
    const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (got > 0) {
      output.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaps the child so that it does not stay a zombie. Waiting comes after reading, since lsof
  // could block on a full pipe and never exit if nobody drained it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace

std::vector<LiveSessionFile> find_live_session_files(const fs::path& base, std::uint64_t max_age_seconds) {
  std::vector<LiveSessionFile> live;
  std::error_code error;
  fs::directory_iterator folders(base / "projects", error);
  if (error) return live;
  // Taken once, so that all files are measured against the same moment.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& folder : folders) {
    std::error_code entry_error;
    if (!folder.is_directory(entry_error)) continue;
    std::string project = path_text(folder.path().filename());
    // Each dash is read as a path separator: the folder "-srv-app" is reported as "/srv/app".
    std::replace(project.begin(), project.end(), '-', '/');
    fs::directory_iterator files(folder.path(), entry_error);
    if (entry_error) continue;
    for (const auto& file : files) {
      if (file.path().extension() != ".jsonl") continue;
      bool in_future = false;
      const auto age = age_seconds(file.path(), now, in_future);
      // The future check must come before the cast: a negative age turned unsigned would be a huge
      // number. The limit is inclusive.
      if (!age || in_future || static_cast<std::uint64_t>(*age) > max_age_seconds) continue;
      live.push_back({path_text(file.path()), project});
    }
  }
  return live;
}

// Reads lsof's field output, one field per line with its kind as the first letter. A "p" line sets
// the process for the "n" lines after it: "p42", "f3", "n/srv/.claude/projects/x/a.jsonl" maps 42
// to that path. Other kinds are ignored, and a later matching name replaces an earlier one.
std::map<std::uint32_t, std::string> parse_lsof_output(std::string_view output_bytes) {
  const std::string output = to_utf8_lossy(output_bytes);
  std::map<std::uint32_t, std::string> mapped;
  std::optional<std::uint32_t> current;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == 'p') {
      // An unreadable number clears the current process, so the names that follow are dropped
      // instead of being credited to the process before.
      current = parse_pid(line.substr(1));
    } else if (line.front() == 'n' && current) {
      const std::string_view name = line.substr(1);
      if (line.size() > 6 && is_session_log_path(name)) mapped[*current] = std::string(name);
    }
  }
  return mapped;
}

std::map<std::uint32_t, std::string> map_pids_to_session_files(const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return {};
  std::error_code error;
  // Where /proc lists descriptors they are read directly; lsof is started only where it does not.
  if (fs::exists("/proc/self/fd", error)) return map_from_proc(pids);
  std::string list;
  for (const std::uint32_t pid : pids) {
    if (!list.empty()) list += ',';
    list += std::to_string(pid);
  }
  const auto output = run_lsof(list);
  return output ? parse_lsof_output(*output) : std::map<std::uint32_t, std::string>{};
}

std::optional<fs::path> find_latest_session_by_cwd(const fs::path& base, std::string_view working_directory) {
  std::error_code error;
  fs::directory_iterator folders(base / "projects", error);
  if (error) return std::nullopt;
  const auto now = fs::file_time_type::clock::now();
  const std::string wanted = cwd_key(working_directory);
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (const auto& folder : folders) {
    std::error_code entry_error;
    if (!folder.is_directory(entry_error)) continue;
    if (folder_key(path_text(folder.path().filename())) != wanted) continue;
    fs::directory_iterator files(folder.path(), entry_error);
    if (entry_error) continue;
    for (const auto& file : files) {
      if (file.path().extension() != ".jsonl") continue;
      std::error_code time_error;
      const auto modified = fs::last_write_time(file.path(), time_error);
      if (time_error) continue;
      // Unlike find_live_session_files, this lets a file stamped in the future through, as it
      // counts as recent.
      if (modified <= now && std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() > kLatestMaxAgeSeconds) {
        continue;
      }
      // With equal times the file met first stays. Testing `newest` first means the initial value
      // of newest_time is never compared.
      if (!newest || modified > newest_time) {
        newest = file.path();
        newest_time = modified;
      }
    }
  }
  return newest;
}

}  // namespace tessary::agent_tracker::claude_code
