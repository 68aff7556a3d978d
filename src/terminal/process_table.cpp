#include "terminal/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "common/process_group.hpp"
#include "common/utf8.hpp"

namespace tessary::terminal {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Joins columns from `first` on with single spaces.
std::string join_from(const std::vector<std::string_view>& parts, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) joined += ' ';
    joined.append(parts[i]);
  }
  return joined;
}

// Builds a row the way a `ps` line reads: every column split at whitespace runs.
std::optional<PsRow> row_from_columns(const std::vector<std::string_view>& parts) {
  if (parts.size() < 4) return std::nullopt;
  auto pid = parse_u32(parts[0]);
  auto ppid = parse_u32(parts[1]);
  if (!pid || !ppid) return std::nullopt;
  return PsRow{*pid, *ppid, std::string(parts[2]), join_from(parts, 3)};
}

// Reads a whole /proc file (they report a size of 0, so read until the end).
bool read_proc_file(int root_fd, const std::string& relative, std::string& out) {
  out.clear();
  int fd = ::openat(root_fd, relative.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(fd);
      return n == 0;
    }
  }
}

// Runs a system tool directly (no shell), stdin from /dev/null; its stdout, or nothing when it
// cannot be started. The exit status is not looked at; a tool that hangs is stopped.
std::optional<std::string> capture_tool_output(const std::string& program, std::vector<std::string> args) {
  constexpr auto kToolTimeLimit = std::chrono::seconds(10);
  constexpr std::size_t kMaxToolOutput = 64 * 1024 * 1024;
  auto group = process::ProcessGroup::spawn(
      process::LaunchSpec{program, std::move(args), process::current_environment(), ""});
  if (!group) return std::nullopt;
  process::CapturedRun run = process::capture_to_end(*group, kToolTimeLimit, kMaxToolOutput);
  group->reap();
  return std::move(run.out);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<PsRow> parse_ps_output(std::string_view raw) {
  const std::string text = decode_utf8_lossy(raw);
  std::vector<PsRow> rows;
  auto lines = split_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto row = row_from_columns(split_whitespace(lines[i]))) rows.push_back(std::move(*row));
  }
  return rows;
}

std::optional<std::string> parse_lsof_cwd(std::string_view raw) {
  const std::string text = decode_utf8_lossy(raw);
  for (std::string_view line : split_lines(text)) {
    if (line.size() > 1 && line.front() == 'n' && line.find("Permission denied") == std::string_view::npos) {
      return std::string(line.substr(1));
    }
  }
  return std::nullopt;
}

ProcFsProcessTable::ProcFsProcessTable(std::string proc_root) : proc_root_(std::move(proc_root)) {}

std::vector<PsRow> ProcFsProcessTable::snapshot() const {
  std::vector<PsRow> rows;
  DIR* dir = ::opendir(proc_root_.c_str());
  if (dir == nullptr) return rows;
  const int root_fd = ::dirfd(dir);
  std::string stat;
  std::string args;
  while (const dirent* entry = ::readdir(dir)) {
    auto pid = parse_u32(entry->d_name);
    if (!pid || entry->d_name[0] == '+') continue;
    const std::string base = entry->d_name;
    if (!read_proc_file(root_fd, base + "/stat", stat)) continue;  // the process ended while we walked
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so split at the last ')'.
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string_view comm = std::string_view(stat).substr(open + 1, close - open - 1);
    auto rest = split_whitespace(std::string_view(stat).substr(close + 1));
    if (rest.size() < 2) continue;
    auto ppid = parse_u32(rest[1]);
    if (!ppid) continue;
    if (!read_proc_file(root_fd, base + "/cmdline", args)) args.clear();
    while (!args.empty() && args.back() == '\0') args.pop_back();
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.empty()) args = fmt::format("[{}]", comm);  // as ps shows kernel threads and zombies
    // Lay the row out as a ps line would be, so both readers agree on every quirk.
    const std::string line = fmt::format("{} {} {} {}", *pid, *ppid, decode_utf8_lossy(comm), decode_utf8_lossy(args));
    if (auto row = row_from_columns(split_whitespace(line))) rows.push_back(std::move(*row));
  }
  ::closedir(dir);
  std::sort(rows.begin(), rows.end(), [](const PsRow& a, const PsRow& b) { return a.pid < b.pid; });
  return rows;
}

std::optional<std::string> ProcFsProcessTable::working_directory(std::uint32_t pid) const {
  const std::string link = proc_root_ + "/" + std::to_string(pid) + "/cwd";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return decode_utf8_lossy(target);
}

std::vector<PsRow> PsProcessTable::snapshot() const {
  auto output = capture_tool_output("ps", {"-eo", "pid,ppid,comm,args"});
  if (!output) return {};
  return parse_ps_output(*output);
}

std::optional<std::string> PsProcessTable::working_directory(std::uint32_t pid) const {
  auto output = capture_tool_output("lsof", {"-a", "-p", std::to_string(pid), "-d", "cwd", "-Fn"});
  if (!output) return std::nullopt;
  return parse_lsof_cwd(*output);
}

std::shared_ptr<const ProcessTable> system_process_table() {
  static const std::shared_ptr<const ProcessTable> table = []() -> std::shared_ptr<const ProcessTable> {
    if (::access("/proc/self/stat", R_OK) == 0) return std::make_shared<ProcFsProcessTable>();
    return std::make_shared<PsProcessTable>();
  }();
  return table;
}

}  // namespace tessary::terminal
