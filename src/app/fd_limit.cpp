/*
 * Raises the process's soft open-file limit where it is below the wanted count, then reads the
 * limit back and reports what really took effect.
 */
#include "app/fd_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessary::app {

void raise_open_file_limit(std::FILE* report) {
  rlimit old_limit{};
  if (getrlimit(RLIMIT_NOFILE, &old_limit) != 0) {
    std::fprintf(report, "[fd-limit] getrlimit failed: %s\n", std::strerror(errno));
    return;
  }
  const auto old_soft = static_cast<unsigned long long>(old_limit.rlim_cur);
  const auto old_hard = static_cast<unsigned long long>(old_limit.rlim_max);
  if (old_soft >= kWantedOpenFiles) {
    std::fprintf(report, "[fd-limit] already adequate: soft=%llu, hard=%llu\n", old_soft, old_hard);
    return;
  }

  const char* outcome = "raised";
  // The hard limit is never lowered: 1024/1048576 becomes 65536/1048576.
  rlimit wanted{static_cast<rlim_t>(kWantedOpenFiles), std::max<rlim_t>(old_limit.rlim_max, kWantedOpenFiles)};
  if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
    // Raising the hard limit needs privilege, but soft may always rise to hard: 1024/4096 ends as
    // 4096/4096.
    rlimit fallback{old_limit.rlim_max, old_limit.rlim_max};
    outcome = setrlimit(RLIMIT_NOFILE, &fallback) == 0 ? "fallback" : "failed";
  }

  rlimit new_limit{};
  // Zeros in the report mean the new limit could not be read.
  if (getrlimit(RLIMIT_NOFILE, &new_limit) != 0) new_limit = rlimit{0, 0};
  std::fprintf(report, "[fd-limit] %s %llu/%llu -> %llu/%llu\n", outcome, old_soft, old_hard,
               static_cast<unsigned long long>(new_limit.rlim_cur), static_cast<unsigned long long>(new_limit.rlim_max));
}

}  // namespace tessary::app
