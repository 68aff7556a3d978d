// The home directory as the agent readers see it.
#include "agent_tracker/agent_log_parser.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tessary::agent_tracker {

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace tessary::agent_tracker
