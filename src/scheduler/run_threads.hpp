// The threads that due runs execute on. Every run gets a thread of its own (a run can last hours,
// so none may wait behind another); a thread whose run has ended waits a while for the next one
// instead of ending. Threads for a coming burst of due runs (many schedules on the same minute)
// can be made ahead of time, so that at the due instant the runs start on threads that exist:
// creating a hundred threads at once, one after the other on one thread, takes that thread
// hundreds of milliseconds on a busy machine, while waking a hundred waiting ones takes one call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tessary::scheduler {

class RunThreads {
 public:
  // Starts every job on a thread of its own: waiting threads first, new ones for the rest.
  void run_all(std::vector<std::function<void()>> jobs);

  // Makes sure at least `count` threads wait for work (counting those being made), making the
  // missing ones on a thread of their own: the caller does not wait for them.
  void keep_ready(std::size_t count);

  // Threads waiting for work or being made (for tests and measurements).
  std::size_t ready_count();

 private:
  void work();
  // Starts `count` threads already counted as ready; those that cannot be made are uncounted.
  void start_threads(std::size_t count);

  std::mutex mutex_;
  std::condition_variable job_queued_;
  std::deque<std::function<void()>> jobs_;
  std::size_t ready_ = 0;  // waiting for a job, or being made; never fewer than queued jobs unless a thread could not be made
};

// The pool of the scheduler loop (never destroyed: its threads may outlive every static).
RunThreads& run_threads();

}  // namespace tessary::scheduler
