#include "common/process_identity.hpp"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tessary::process {
namespace {

// /proc gives boot time in whole seconds, and the application notes started_at about when it
// starts the process: a genuine run's process may appear to start a little before its row says.
constexpr std::int64_t kStartTimeSlackMs = 2000;

std::optional<std::int64_t> boot_time_seconds() {
  std::ifstream stat("/proc/stat");
  std::string key;
  while (stat >> key) {
    if (key == "btime") {
      std::int64_t seconds = 0;
      if (stat >> seconds) return seconds;
      return std::nullopt;
    }
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// The fields of /proc/<pid>/stat after the command name: [0] is the state (the third field of the
// line), [2] the process group (the fifth), [19] the start time in ticks (the 22nd).
std::optional<std::vector<std::string>> stat_fields(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  // The command name sits in parentheses and may itself contain spaces and parentheses.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  std::string field;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 20) return std::nullopt;
  return fields;
}

}  // namespace

std::optional<std::uint64_t> read_start_ticks(pid_t pid) {
  auto fields = stat_fields(pid);
  if (!fields) return std::nullopt;
  try {
    return std::stoull((*fields)[19]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ProcessIdentity> read_process_identity(pid_t pid) {
  auto found = stat_fields(pid);
  if (!found) return std::nullopt;
  const auto& fields = *found;
  auto boot = boot_time_seconds();
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks_per_second <= 0) return std::nullopt;
  try {
    ProcessIdentity identity;
    identity.pid = pid;
    identity.process_group = static_cast<pid_t>(std::stol(fields[2]));
    identity.start_ticks = std::stoull(fields[19]);
    identity.started_at_ms = *boot * 1000 + static_cast<std::int64_t>(identity.start_ticks * 1000 /
                                                                      static_cast<std::uint64_t>(ticks_per_second));
    return identity;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ProcessIdentity> verified_run_group(std::int64_t pid, std::int64_t started_at,
                                                  std::optional<std::uint64_t> start_ticks) {
  if (pid <= 1 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  auto identity = read_process_identity(static_cast<pid_t>(pid));
  if (!identity || identity->process_group != identity->pid) return std::nullopt;
  if (start_ticks && identity->start_ticks != *start_ticks) return std::nullopt;
  if (identity->started_at_ms < started_at - kStartTimeSlackMs) return std::nullopt;
  return identity;
}

}  // namespace tessary::process
