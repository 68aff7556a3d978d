// Blocking work (the secret store, HTTP) run on the runtime's blocking pool while the calling
// command's task waits for it.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "app/runtime.hpp"
#include "common/result.hpp"

namespace tessary::commands {

// Runs `work` on the blocking pool and waits; a task that did not complete becomes "Task error".
template <typename Work>
auto run_blocking(app::Runtime& runtime, Work&& work) -> decltype(work()) {
  try {
    return runtime.spawn_blocking(std::forward<Work>(work)).get();
  } catch (const std::exception& error) {
    return fail(std::string("Task error: ") + error.what());
  } catch (...) {
    return fail("Task error: the task ended abnormally");
  }
}

}  // namespace tessary::commands
