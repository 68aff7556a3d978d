#include "commands/claude_config_editor.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/unique_fd.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0600;

std::string errno_text() { return std::strerror(errno); }

std::string display_name_of(const fs::path& file, const ClaudeConfigOptions& options) {
  return options.display_name.empty() ? file.string() : options.display_name;
}

// The file's bytes and mode; nullopt when it does not exist.
struct FileContent {
  std::string bytes;
  mode_t mode = kNewFileMode;
};

Result<std::optional<FileContent>> read_existing(const fs::path& file) {
  // Links are followed (users keep these files as links); a FIFO is not waited on nor read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<FileContent>();
    return fail(errno_text());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_text());
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));  // what reading it would say
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  FileContent content;
  content.mode = info.st_mode & 07777;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (got == 0) break;
    content.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<FileContent>(std::move(content));
}

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
std::string reader_error_text(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

Result<nlohmann::json> parse_document(const std::string& bytes, const fs::path& file,
                                      const ClaudeConfigOptions& options) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    return fail(options.parse_error_prefix + reader_error_text(error));
  }
  if (!document.is_object()) {
    return fail(options.not_object_error.empty() ? display_name_of(file, options) + " is not a JSON object"
                                                 : options.not_object_error);
  }
  if (options.check_mcp_servers) {
    const auto servers = document.find("mcpServers");
    if (servers != document.end() && !servers->is_object())
      return fail("mcpServers in " + display_name_of(file, options) + " is not a JSON object");
  }
  return document;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// The advisory lock of one edit. The previous holder deletes the lock file while still holding
// it, so a waiter may end up locking a file that no longer has a name: it then starts again on
// the file the path names now.
class EditLock {
 public:
  static Result<EditLock> take(const fs::path& lock_path, const std::string& display_name) {
    for (;;) {
      UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
      if (!fd.valid()) return fail("Failed to create lock file: " + errno_text());
      while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail("Failed to acquire file lock on " + display_name);
      }
      struct stat held {}, named {};
      if (::fstat(fd.get(), &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return EditLock(lock_path, std::move(fd));
    }
  }

  EditLock(EditLock&&) = default;
  EditLock& operator=(EditLock&&) = delete;
  ~EditLock() {
    // Deleted while held: nobody else can be holding this inode now.
    if (fd_.valid()) ::unlink(path_.c_str());
  }

 private:
  EditLock(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  UniqueFd fd_;
};

// Writes `bytes` into a new uniquely named file beside `file` with `mode`, flushed to disk.
Result<fs::path> write_temporary(const fs::path& file, std::string_view bytes, mode_t mode) {
  std::string name = file.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text());
  Status written = ::fchmod(fd.get(), mode) == 0 ? write_all(fd.get(), bytes) : fail(errno_text());
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_text());
  if (!written) {
    ::unlink(name.c_str());
    return fail(written.error());
  }
  return fs::path(name);
}

// Keeps the file's first version; an existing backup is never replaced.
Status keep_backup(const fs::path& file, const FileContent& original) {
  const fs::path backup = claude_config_backup_path(file);
  UniqueFd fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, original.mode));
  if (!fd.valid()) {
    if (errno == EEXIST) return {};
    return fail(errno_text());
  }
  Status written = write_all(fd.get(), original.bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_text());
  if (!written) ::unlink(backup.c_str());
  return written;
}

void sync_directory(const fs::path& directory) {
  UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The file an edit reads and replaces: `file` itself, or when it is a symbolic link (a dotfiles
// repository's file), the file it leads to, resolved once here, so that the link stays a link
// and its target gets the new text. A link that leads nowhere is refused before anything changes.
Result<fs::path> written_file(const fs::path& file, const ClaudeConfigOptions& options) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(file, error))) return file;
  const fs::path target = fs::canonical(file, error);
  if (error) {
    return fail(display_name_of(file, options) + " is a link to a file that cannot be reached (" + error.message() +
                "): nothing was changed");
  }
  return target;
}

// `file` is where the text goes (a link's target); `named` is the path the caller gave, beside
// which the backup is kept.
Status edit_locked(const fs::path& file, const ClaudeConfigMutation& mutate, const ClaudeConfigOptions& options,
                   const fs::path& named) {
  auto existing = read_existing(file);
  if (!existing) return fail(existing.error());
  nlohmann::json document = nlohmann::json::object();
  if (*existing) {
    auto parsed = parse_document((*existing)->bytes, file, options);
    if (!parsed) return fail(parsed.error());
    document = std::move(*parsed);
  }
  if (auto changed = mutate(document); !changed) return changed;

  const mode_t mode = *existing ? (*existing)->mode : kNewFileMode;
  auto temporary = write_temporary(file, claude_config_text(document), mode);
  if (!temporary && file != named) {
    return fail("Failed to write " + file.string() + ", the target of " + display_name_of(named, options) + ": " +
                temporary.error() + ": nothing was changed");
  }
  if (!temporary) return fail(temporary.error());
  Status kept = *existing ? keep_backup(named, **existing) : Status{};
  if (kept && ::rename(temporary->c_str(), file.c_str()) != 0) kept = fail(errno_text());
  if (!kept) {
    ::unlink(temporary->c_str());
    return kept;
  }
  sync_directory(file.parent_path());
  return {};
}

}  // namespace

std::string claude_config_text(const nlohmann::json& document) {
  // Texts Tessary puts in (paths) may hold bytes that are not UTF-8: they are written as U+FFFD.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path claude_config_backup_path(const std::filesystem::path& file) {
  return std::filesystem::path(file.string() + ".tessary-backup");
}

std::filesystem::path claude_config_lock_path(const std::filesystem::path& file) {
  return std::filesystem::path(file.string() + ".lock");
}

Result<nlohmann::json> read_claude_config(const std::filesystem::path& file, const ClaudeConfigOptions& options) {
  auto existing = read_existing(file);
  if (!existing) return fail(existing.error());
  if (!*existing) return nlohmann::json::object();
  return parse_document((*existing)->bytes, file, options);
}

Status check_claude_config_writable(const std::filesystem::path& file, const ClaudeConfigOptions& options) {
  auto target = written_file(file, options);
  if (!target) return fail(target.error());
  if (*target == file) return {};
  // The temporary file is made in the target's folder and renamed over the target there.
  const fs::path folder = target->parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return fail("Failed to write " + target->string() + ", the target of " + display_name_of(file, options) + ": " +
                errno_text() + ": nothing was changed");
  }
  return {};
}

Status edit_claude_config(const std::filesystem::path& file, const ClaudeConfigMutation& mutate,
                          const ClaudeConfigOptions& options) {
  if (options.skip_when_missing) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return {};
  }
  auto lock = EditLock::take(claude_config_lock_path(file), display_name_of(file, options));
  if (!lock) return fail(lock.error());
  auto target = written_file(file, options);
  if (!target) return fail(target.error());
  return edit_locked(*target, mutate, options, file);
}

}  // namespace tessary::commands
