/*
 * Sizes, starts and stops the two thread pools that carry the application's background tasks.
 */
#include "app/runtime.hpp"

#include <algorithm>
#include <thread>

namespace tessary::app {
namespace {

std::size_t choose_worker_count(std::size_t requested) {
  if (requested > 0) return requested;
  // hardware_concurrency() may return 0 when the count is unknown; the floor turns that into 2.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : worker_count_(choose_worker_count(worker_threads)),
      workers_(worker_count_),
      blocking_(std::max<std::size_t>(1, blocking_threads)) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace tessary::app
