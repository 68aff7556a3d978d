/*
 * Opens and reads regular files through a single descriptor, so the type and size checks apply to
 * the very file that is read. read_file_text goes through read_regular_file, which relies on
 * open_regular_file for the checks. A failure midway discards what was read, so callers never get
 * partial text.
 */
#include "common/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessary {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links, struct stat* info) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; reads of a regular file ignore it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return fail(std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return fail(std::strerror(EISDIR));  // what reading it would say
  if (!S_ISREG(status.st_mode)) return fail("Not a regular file");
  if (info != nullptr) *info = status;
  return fd;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, Links links,
                                      struct stat* info) {
  struct stat status {};
  auto fd = open_regular_file(path, links, &status);
  if (!fd) return fail(std::move(fd.error()));
  const auto too_large = [max_bytes] { return fail("Larger than " + std::to_string(max_bytes) + " bytes"); };
  // Refuses early, before any read; the loop counts again because st_size can be stale, or 0 for
  // files such as those in /proc.
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) return too_large();
  if (info != nullptr) *info = status;
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n > 0) {
      // text never exceeds max_bytes, so the subtraction cannot wrap. With a cap of 100000, a
      // first read of 65536 leaves room for 34464.
      if (static_cast<std::size_t>(n) > max_bytes - text.size()) return too_large();
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return fail(std::strerror(errno));
    }
  }
}

Result<std::string> read_file_text(const std::filesystem::path& path) {
  return read_regular_file(path, std::numeric_limits<std::size_t>::max());
}

}  // namespace tessary
