/*
 * Jobs go into one queue, which detached threads empty by looping in work. One mutex guards the
 * queue and the ready count, and the difference between the two decides how many threads to make.
 * A thread is counted as ready before it exists, so two calls in a row do not both make threads
 * for the same need.
 */
#include "scheduler/run_threads.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace tessary::scheduler {
namespace {

// How long a thread without work waits for the next job before it ends.
constexpr std::chrono::seconds kIdleKeep{120};

}  // namespace

void RunThreads::run_all(std::vector<std::function<void()>> jobs) {
  if (jobs.empty()) return;
  std::size_t missing = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& job : jobs) jobs_.push_back(std::move(job));
    // With 3 threads ready, 1 job still queued and 4 added, 5 jobs stand against 3 threads, so 2
    // are made.
    if (jobs_.size() > ready_) missing = jobs_.size() - ready_;
    ready_ += missing;
  }
  job_queued_.notify_all();
  start_threads(missing);
}

void RunThreads::keep_ready(std::size_t count) {
  std::size_t missing = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t spare = ready_ > jobs_.size() ? ready_ - jobs_.size() : 0;
    if (spare >= count) return;
    missing = count - spare;
    ready_ += missing;
  }
  try {
    std::thread([this, missing] { start_threads(missing); }).detach();
  } catch (const std::system_error& error) {
    spdlog::warn("Could not prepare threads for due runs: {}", error.what());
    std::lock_guard lock(mutex_);
    ready_ -= missing;
  }
}

std::size_t RunThreads::ready_count() {
  std::lock_guard lock(mutex_);
  return ready_;
}

void RunThreads::start_threads(std::size_t count) {
  for (std::size_t made = 0; made < count; ++made) {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error& error) {
      // Queued jobs wait for a thread that finishes its run.
      spdlog::error("Failed to start a thread for due runs: {}", error.what());
      std::lock_guard lock(mutex_);
      // The failed thread is uncounted too: with count 5 and made 2, 3 come off.
      ready_ -= count - made;
      return;
    }
  }
}

void RunThreads::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!job_queued_.wait_for(lock, kIdleKeep, [this] { return !jobs_.empty(); })) {
      --ready_;
      return;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    --ready_;
    lock.unlock();
    job();
    // Frees what the job captured now, outside the lock, rather than when the next job arrives or
    // the thread ends.
    job = nullptr;
    lock.lock();
    ++ready_;
  }
}

RunThreads& run_threads() {
  static auto* threads = new RunThreads();
  return *threads;
}

}  // namespace tessary::scheduler
