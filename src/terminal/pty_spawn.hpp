// Opens a pseudo-terminal pair and starts a program in it as the leader of a new session with
// the slave side as its controlling terminal. The only place where terminal sessions fork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "terminal/shell_process.hpp"
#include "common/unique_fd.hpp"

namespace tessary::terminal {

struct PtySpawnRequest {
  std::string program;                 // a path, or a name looked up in `directory` then on PATH
  std::vector<std::string> argv;       // argv[0] included
  std::vector<std::string> environment;  // "NAME=value"
  std::string directory;               // an existing directory to start in
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct SpawnedPty {
  UniqueFd master;  // close-on-exec, non-blocking
  std::unique_ptr<ShellProcess> process;
};

enum class PtySpawnStage { open_pty, spawn };

struct PtySpawnError {
  PtySpawnStage stage;
  std::string text;  // the system's description of the failure
};

std::expected<SpawnedPty, PtySpawnError> spawn_in_pty(const PtySpawnRequest& request);

}  // namespace tessary::terminal
