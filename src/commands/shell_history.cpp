/*
 * Turns a shell history file into a ranked list of repeated commands. The file is chosen first,
 * and its kind decides how the bytes are decoded and which lines are skipped. Lines are then
 * counted by their trimmed text, filtered by frequency and triviality, sorted, and written as
 * JSON. A missing or unreadable file is an error, while a history without frequent commands gives
 * an empty array.
 */
#include "commands/shell_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/search_text.hpp"
#include "common/utf8.hpp"

namespace tessary::commands {
namespace {

constexpr std::array<std::string_view, 20> kTrivialCommands = {
    "cd",       "ls",      "ll",      "la",      "pwd",        "clear",      "exit",     "echo",     "cat",
    "which",    "whoami",  "git status", "git diff", "git log", "git add", "git commit", "git push", "git pull",
    "git checkout", "git branch"};

enum class HistoryKind { kZsh, kBash };

// The kind travels with the path because only zsh bytes are unmetafied and only bash timestamp
// lines are skipped.
struct HistoryFile {
  std::string path;
  HistoryKind kind;
};

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// HISTFILE wins if it exists; otherwise the search moves on to the home directory. Only the file
// name is tested for "bash", not its directories, and any other name, such as ".history", is read
// as zsh.
std::optional<HistoryFile> choose_history_file() {
  if (const char* histfile = std::getenv("HISTFILE"); histfile != nullptr && exists(histfile)) {
    const std::string path = histfile;
    const bool bash = std::filesystem::path(path).filename().string().find("bash") != std::string::npos;
    return HistoryFile{path, bash ? HistoryKind::kBash : HistoryKind::kZsh};
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  if (std::string zsh = std::string(home) + "/.zsh_history"; exists(zsh)) return HistoryFile{zsh, HistoryKind::kZsh};
  // Linux shells default to bash: its history is the fallback.
  if (std::string bash = std::string(home) + "/.bash_history"; exists(bash)) return HistoryFile{bash, HistoryKind::kBash};
  return std::nullopt;
}

// Reads the file, or its last kMaxHistoryBytes when it is longer (the newest commands).
Result<std::string> read_tail(const std::string& path) {
  auto failure = [](int error) { return fail(std::string("Failed to read history: ") + std::strerror(error)); };
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular-file
  // test below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    return failure(error);
  }
  // A 40 MiB file is read from offset 8 MiB, a file within the limit from 0.
  off_t start = info.st_size > static_cast<off_t>(kMaxHistoryBytes) ? info.st_size - static_cast<off_t>(kMaxHistoryBytes) : 0;
  std::string bytes(static_cast<std::size_t>(info.st_size - start), '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    // pread may return fewer bytes than asked, so the loop continues at start + used; an
    // interrupted call is simply repeated.
    ssize_t n = ::pread(fd, bytes.data() + used, bytes.size() - used, start + static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    // The file became shorter after its size was taken; the resize below drops the unfilled rest.
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  if (start > 0) {  // drop the partial first line
    // The cut can fall anywhere in a line, so everything up to the first newline goes. Without a
    // newline the whole tail is one fragment and nothing is kept.
    const auto newline = bytes.find('\n');
    bytes.erase(0, newline == std::string::npos ? bytes.size() : newline + 1);
  }
  return bytes;
}

// zsh writes bytes 0x83..0xA2 as 0x83 followed by the byte xor 0x20 ("metafied").
std::string unmetafy(std::string bytes) {
  // Decodes in place: out never passes in, so no unread byte is overwritten. The pair 0x83 0x80
  // becomes 0xA0, and a final 0x83 with nothing after it is copied as it is.
  std::size_t out = 0;
  for (std::size_t in = 0; in < bytes.size(); ++in) {
    if (static_cast<unsigned char>(bytes[in]) == 0x83 && in + 1 < bytes.size()) {
      bytes[out++] = static_cast<char>(static_cast<unsigned char>(bytes[++in]) ^ 0x20);
    } else {
      bytes[out++] = bytes[in];
    }
  }
  bytes.resize(out);
  return bytes;
}

// Counts white-space separated words after the first, without regard to shell quoting: "ls | wc"
// gives 2, as the pipe is a word too.
std::uint64_t count_arguments(std::string_view command) {
  const auto words = split_keywords(command);
  return words.empty() ? 0 : words.size() - 1;
}

// Matches "#1700000000" but neither a lone "#" nor a comment such as "#1 note".
bool is_bash_timestamp(std::string_view line) {
  if (line.size() < 2 || line.front() != '#') return false;
  return std::all_of(line.begin() + 1, line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// An entry matches alone or followed by a space: "ls -la" is trivial through "ls", but "lsof" is
// not, as "o" follows the entry. Anything under four bytes after trimming is trivial as well.
bool is_trivial(std::string_view command) {
  const std::string_view trimmed = trim_white_space(command);
  for (std::string_view entry : kTrivialCommands) {
    if (trimmed == entry) return true;
    if (trimmed.size() > entry.size() && trimmed.starts_with(entry) && trimmed[entry.size()] == ' ') return true;
  }
  return trimmed.size() < 4;
}

Result<nlohmann::ordered_json> analyze_shell_history() {
  auto file = choose_history_file();
  if (!file) return fail("No shell history file found");
  auto bytes = read_tail(file->path);
  if (!bytes) return fail(bytes.error());
  // Unmetafying must come before UTF-8 decoding, which would take the 0x83 pairs for broken
  // sequences and lose the original bytes.
  const std::string text = decode_utf8_lossy(file->kind == HistoryKind::kZsh ? unmetafy(std::move(*bytes)) : *bytes);

  std::unordered_map<std::string, std::uint64_t> counts;
  std::size_t begin = 0;
  // Each physical line is counted separately, even when a command spans several. An empty last
  // piece after a final newline is skipped below.
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    // Strips the zsh extended-history prefix: ": 1700000000:0;git fetch" leaves "git fetch".
    // Cutting at the first semicolon keeps later ones in the command. A line with this opening but
    // no semicolon is skipped.
    if (line.size() >= 2 && line[0] == ':' && line[1] == ' ') {
      const auto semicolon = line.find(';');
      if (semicolon == std::string_view::npos) continue;
      line.remove_prefix(semicolon + 1);
    } else if (file->kind == HistoryKind::kBash && is_bash_timestamp(line)) {
      continue;
    }
    const std::string_view command = trim_white_space(line);
    if (command.empty()) continue;
    ++counts[std::string(command)];
  }

  struct Suggestion {
    std::string command;
    std::uint64_t frequency;
  };
  std::vector<Suggestion> kept;
  for (auto& [command, frequency] : counts) {
    // Five uses are the minimum; four are ignored.
    if (frequency >= 5 && !is_trivial(command)) kept.push_back({command, frequency});
  }
  // Equal frequencies have no defined order; sorting them by text keeps answers repeatable.
  std::sort(kept.begin(), kept.end(), [](const Suggestion& a, const Suggestion& b) {
    return a.frequency != b.frequency ? a.frequency > b.frequency : a.command < b.command;
  });
  // Cut after sorting, so the most frequent commands remain.
  if (kept.size() > 50) kept.resize(50);

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& suggestion : kept) {
    list.push_back({{"command", suggestion.command},
                    {"frequency", suggestion.frequency},
                    {"hasPipe", suggestion.command.find('|') != std::string::npos},
                    {"argCount", count_arguments(suggestion.command)}});
  }
  return list;
}

}  // namespace tessary::commands
