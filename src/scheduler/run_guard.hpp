// A guard per run that ends the run's whole process group when this application ends without
// ending the run (SIGKILL, the OOM killer, a crash), so no run lives on with nobody to record,
// cancel or time it out. A parent-death signal would reach only the group's leader.
//
// The guard is a small /bin/sh in a group of its own that reads a pipe whose write end only this
// process holds (close-on-exec, and no child inherits other descriptors): when the application
// ends, the kernel closes that end, the guard's read meets end of file and it sends SIGKILL to the
// run's group. It ignores the terminal's signals, so a Ctrl+C that ends the application reaches it
// only through that end of file. A run that ends normally stops its guard before the run's leader
// is reaped, so a guard never signals a group id that was given back.
#pragma once

#include <sys/types.h>

#include <optional>

#include "common/process_group.hpp"

namespace tessary::scheduler {

class RunGuard {
 public:
  // Starts the guard of `process_group`. None when it cannot start (logged): the sweep at the
  // next start (record_interrupted_runs) still ends the group.
  static std::optional<RunGuard> watch(pid_t process_group);

  RunGuard(RunGuard&&) noexcept = default;
  // Stops the guard (SIGKILL to the guard alone, then reaped); the run's group is left alone.
  ~RunGuard() = default;

  pid_t pid() const { return guard_.pid(); }

 private:
  explicit RunGuard(process::ProcessGroup guard) : guard_(std::move(guard)) {}
  process::ProcessGroup guard_;
};

}  // namespace tessary::scheduler
