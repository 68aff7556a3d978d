/*
 * Copies one file over another through a temporary file, and compares two files byte by byte. The
 * copy lets the kernel move the data where it can and otherwise falls back to a read and write
 * loop. Content, mode and times are in place before the rename, so the target name switches to a
 * finished file in one step.
 */
#include "commands/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/unique_fd.hpp"

namespace tessary::commands {
namespace {

std::string errno_text() { return std::strerror(errno); }

// write may take fewer bytes than asked, so the loop advances by what was taken until nothing is
// left.
Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

// copy_file_range lets the file system share or clone the blocks; where it cannot (another file
// system, an old kernel) the bytes are copied by hand.
Status copy_contents(int from, int to, off_t size) {
  off_t copied = 0;
  while (copied < size) {
    // With null offsets both descriptors' own positions advance, so the hand copy below carries on
    // where this stopped: after 4 MB moved, read starts at byte 4 MB.
    const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - copied), 0);
    if (moved > 0) {
      copied += moved;
      continue;
    }
    if (moved == 0) break;  // the source shrank
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return fail(errno_text());
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(from, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      if (got == 0) return {};
      if (auto written = write_all(to, buffer, static_cast<std::size_t>(got)); !written) return written;
    }
  }
  return {};
}

}  // namespace

Status replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode,
                         bool keep_times) {
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return fail(errno_text());
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return fail(errno_text());

  // Kept in the target's folder because rename cannot cross file systems; /a/b.toml gives
  // /a/.b.toml.tmp- plus six characters that mkostemp fills in.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  UniqueFd to(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!to.valid()) return fail(errno_text());
  Status copied = copy_contents(from.get(), to.get(), info.st_size);
  if (copied && ::fchmod(to.get(), mode) != 0) copied = fail(errno_text());
  if (copied && keep_times) {
    // Set after the last write, which would otherwise move the modification time.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(to.get(), times) != 0) copied = fail(errno_text());
  }
  if (copied && ::fsync(to.get()) != 0) copied = fail(errno_text());
  if (copied && ::rename(temporary.c_str(), target.c_str()) != 0) copied = fail(errno_text());
  // The error text is already held in copied, so unlink may overwrite errno.
  if (!copied) ::unlink(temporary.c_str());
  return copied;
}

bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  const auto size_a = std::filesystem::file_size(a, error);
  if (error) return false;
  const auto size_b = std::filesystem::file_size(b, error);
  if (error || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  // With both ends given, a length that changed since the size check yields false instead of
  // reading past an end.
  return std::equal(std::istreambuf_iterator<char>(in_a), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(in_b), std::istreambuf_iterator<char>());
}

}  // namespace tessary::commands
