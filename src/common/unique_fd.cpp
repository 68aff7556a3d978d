/*
 * Makes pipes through pipe2, which sets close-on-exec atomically, so a concurrent fork and exec
 * inherits neither end.
 */
#include "common/unique_fd.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace tessary {

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace tessary
