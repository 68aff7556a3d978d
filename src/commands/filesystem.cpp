/*
 * Lists folders, reads and saves text files, and keeps bookmarks in the file_bookmarks table.
 * Reading and saving share one pattern: the path is checked first, the work then goes through a
 * descriptor held by a guard, and errno is turned into a prefixed message. A save resolves links,
 * fills a temporary file and renames it into place as the last step. The bookmark functions take
 * the database from lock_database and hold it until they return.
 */
#include "commands/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ids.hpp"
#include "common/utf8.hpp"
#include "commands/search_text.hpp"
#include "db/connection.hpp"

namespace tessary::commands {
namespace {

std::string system_error(int error) { return std::strerror(error); }

struct Entry {
  Json json;
  bool is_dir = false;
  std::string sort_key;
};

// The text after the last dot: "archive.tar.gz" gives "gz", while ".bashrc" gives null because its
// only dot comes first. Folders and links get null too.
Json optional_extension(const std::string& name, bool is_regular) {
  if (!is_regular) return nullptr;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  return name.substr(dot + 1);
}

// The process umask, read without changing it (umask(2) would race with other threads).
mode_t current_umask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 022;
  char line[256];
  unsigned mask = 022;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask);
}

// Owns one descriptor and closes it on whichever return is taken. Copying is deleted because two
// owners would close the same number twice; release gives the descriptor up and leaves -1, which
// the destructor ignores.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Result<Json> read_directory(const std::string& path, bool show_hidden) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return fail("Not a directory: " + path);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(system_error(errno));
  // This descriptor belongs to dir and is closed by closedir, so it must not be closed separately.
  const int dir_fd = ::dirfd(dir);

  std::vector<Entry> entries;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (!show_hidden && name.front() == '.') continue;
    struct stat info {};
    // Links are described themselves, not followed, so a link to a folder has isDir false and
    // sorts among the files. An entry that vanished since readdir is skipped rather than failing
    // the listing.
    if (::fstatat(dir_fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;

    const bool lossy = !is_valid_utf8(name);
    const std::string shown_name = decode_utf8_lossy(name);
    const std::string joined = path.ends_with('/') ? path + name : path + "/" + name;
    Entry entry;
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.sort_key = unicode_lower(shown_name);
    Json modified = nullptr;
    // A time before 1970 stays null, since the cast to unsigned would turn it into a huge number.
    if (info.st_mtim.tv_sec >= 0) modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    entry.json = Json{{"name", shown_name},
                      {"path", decode_utf8_lossy(joined)},
                      {"isDir", entry.is_dir},
                      {"isHidden", name.front() == '.'},
                      {"isSymlink", S_ISLNK(info.st_mode)},
                      {"size", static_cast<std::uint64_t>(info.st_size)},
                      {"modifiedAt", modified},
                      {"extension", optional_extension(shown_name, S_ISREG(info.st_mode))},
                      // A name that is not valid UTF-8 is shown with replacement characters; the
                      // flag tells the page that the shown path cannot open the entry again.
                      {"nameIsLossy", lossy}};
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);

  // Folders come first, then names by their lower-cased form. Names with equal keys, such as
  // "Readme" and "README", keep the order readdir gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.sort_key < b.sort_key;
  });
  Json list = Json::array();
  for (auto& entry : entries) list.push_back(std::move(entry.json));
  return list;
}

Result<std::string> read_file_content(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail("Cannot access file: " + system_error(errno));
  auto too_large = [](double bytes) {
    char text[96];
    std::snprintf(text, sizeof text, "File too large: %.1fMB (max %lluMB)", bytes / 1048576.0,
                  static_cast<unsigned long long>(kMaxReadableFileBytes / 1048576));
    return std::string(text);
  };
  // Size and type are refused before open, so a device or FIFO is not opened just to be turned
  // down. stat follows links, so a link is judged by what it points at.
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxReadableFileBytes) {
    return fail(too_large(static_cast<double>(info.st_size)));
  }
  if (S_ISDIR(info.st_mode)) return fail("Cannot read file: " + system_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("Cannot read file: not a regular file");

  // O_NONBLOCK: if the path was swapped for a FIFO after the check, opening must not hang.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail("Cannot read file: " + system_error(errno));
  // The checks above were made on the path, which may name another file by now; this one is made
  // on the file actually opened.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail("Cannot read file: " + system_error(errno));
  if (!S_ISREG(opened.st_mode)) return fail("Cannot read file: not a regular file");

  // Read at most one byte past the limit, so a file that grew since the check is still refused.
  std::string content;
  // The spare byte lets a file of unchanged size finish without growing the buffer: 100 bytes get
  // a buffer of 101, the first read fills 100 and the next returns 0. It also keeps the buffer
  // from being empty when the size is 0.
  content.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(opened.st_size), kMaxReadableFileBytes) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == content.size()) {
      // At 10485761 bytes the buffer is one past the limit and full, which already proves the file
      // too large. Below that it doubles, capped at the same size.
      if (content.size() > kMaxReadableFileBytes) break;
      content.resize(std::min<std::size_t>(content.size() * 2, kMaxReadableFileBytes + 1));
    }
    ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot read file: " + system_error(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxReadableFileBytes) return fail(too_large(static_cast<double>(used)));
  content.resize(used);
  if (!is_valid_utf8(content)) return fail("Cannot read file: stream did not contain valid UTF-8");
  return content;
}

Status write_file_content(const std::string& path, const std::string& content, RenameFunction rename_file) {
  auto failure = [](int error) { return fail("Cannot write file: " + system_error(error)); };
  // Saving through a link writes the file it points at (made when missing), and keeps the link.
  std::string target = path;
  // Follows the chain by hand because rename would replace the link itself. Up to 40 links are
  // followed; if the result is still a link, the save fails with ELOOP, which also ends a cycle.
  for (int hops = 0;; ++hops) {
    struct stat link_info {};
    if (::lstat(target.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) break;
    if (hops == 40) return failure(ELOOP);
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return failure(errno);
    // readlink adds no terminator and returns the length, so the buffer is cut to it.
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) return failure(ENOENT);
    // A relative link counts from the folder holding the link, not the working directory:
    // /a/b/link pointing to ../c becomes /a/b/../c.
    if (link.front() != '/') {
      const auto slash = target.rfind('/');
      if (slash != std::string::npos) link = target.substr(0, slash + 1) + link;
    }
    target = std::move(link);
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return failure(EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return fail("Cannot write file: not a regular file");

  // Write beside the file, then rename over it: a failed save never leaves a truncated file.
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string temp = folder + "/.tessary-save-XXXXXX";
  FdGuard fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return failure(errno);
  // Callers pass errno as the argument, so it is saved before unlink can change it.
  auto abandon = [&](int error) {
    ::unlink(temp.c_str());
    return failure(error);
  };
  // mkostemp creates the file for its owner alone, so the mode is set explicitly. An existing
  // file's bits are kept; a new file gets what a plain create would give, 0644 under umask 022.
  const mode_t mode = exists ? (existing.st_mode & 07777) : static_cast<mode_t>(0666 & ~current_umask());
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Closed by hand because close can still report a write error, and the guard's destructor would
  // drop it. release keeps the guard from closing the number again.
  if (::close(fd.release()) != 0) return abandon(errno);
  if ((rename_file != nullptr ? rename_file : ::rename)(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  return {};
}

Result<Json> get_file_bookmarks() {
  auto db = db::lock_database();
  auto stmt = db->prepare("SELECT id, name, path, is_dir, sort_order FROM file_bookmarks ORDER BY sort_order ASC, name ASC");
  if (!stmt) return fail(stmt.error());
  Json list = Json::array();
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    bool readable = true;
    // SQLite may store another type than the column declares, so the types are checked before
    // reading. A row that does not fit is left out and the rest of the list is still returned.
    for (int column : {0, 1, 2}) readable = readable && sqlite3_column_type(stmt->handle(), column) == SQLITE_TEXT;
    for (int column : {3, 4}) readable = readable && sqlite3_column_type(stmt->handle(), column) == SQLITE_INTEGER;
    if (!readable) continue;
    const std::int64_t sort_order = stmt->column_int(4);
    if (sort_order < INT32_MIN || sort_order > INT32_MAX) continue;
    list.push_back(Json{{"id", stmt->column_text(0)},
                        {"name", stmt->column_text(1)},
                        {"path", stmt->column_text(2)},
                        {"isDir", stmt->column_int(3) != 0},
                        {"sortOrder", sort_order}});
  }
  return list;
}

Result<Json> add_file_bookmark(const std::string& name, const std::string& path, bool is_dir) {
  auto db = db::lock_database();
  const std::string id = new_id("fbk-");
  auto stmt = db->prepare("INSERT INTO file_bookmarks (id, name, path, is_dir, sort_order) VALUES (?1, ?2, ?3, ?4, 0)");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(id, name, path, is_dir).run(); !done) return fail(done.error());
  // Built from the values just inserted, without reading the row back. New bookmarks share sort
  // order 0, so among themselves they are listed by name.
  return Json{{"id", id}, {"name", name}, {"path", path}, {"isDir", is_dir}, {"sortOrder", 0}};
}

Status remove_file_bookmark(const std::string& id) {
  auto db = db::lock_database();
  auto stmt = db->prepare("DELETE FROM file_bookmarks WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  return stmt->bind_all(id).run();
}

}  // namespace tessary::commands
