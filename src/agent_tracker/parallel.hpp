// Runs independent jobs of known sizes on up to one thread per core, largest first, each worker
// thread owning one piece of scratch state (a JSON parser, say) that it reuses from job to job.
// A job that throws (out of memory on a huge line, say) stops the jobs not yet started, and the
// first exception is thrown again to the caller once every worker has finished.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace tessary::agent_tracker {

// Calls `work(index, state)` once for every index of `job_sizes`; `State` is default-constructed
// once per worker. Returns when every job is done.
template <typename State, typename Work>
void run_in_parallel(const std::vector<std::uint64_t>& job_sizes, Work&& work) {
  std::vector<std::size_t> order(job_sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return job_sizes[a] > job_sizes[b]; });
  const std::size_t threads =
      std::min<std::size_t>(order.size(), std::max(1U, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      State state;
      for (std::size_t slot = next++; slot < order.size(); slot = next++) work(order[slot], state);
    } catch (...) {
      next = order.size();
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessary::agent_tracker
