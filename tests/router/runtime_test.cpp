// The worker pool and the blocking pool of the asynchronous runtime.
#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tessary::app {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReturnsItsResult) {
  Runtime runtime(2, 1);
  std::promise<std::thread::id> worker;
  runtime.spawn([&] { worker.set_value(std::this_thread::get_id()); });
  const std::thread::id worker_id = worker.get_future().get();

  auto result = runtime.spawn_blocking([] { return std::make_pair(42, std::this_thread::get_id()); }).get();
  EXPECT_EQ(result.first, 42);
  EXPECT_NE(result.second, worker_id);
  EXPECT_NE(result.second, std::this_thread::get_id());
}

// A task that waits does not hold up the others: with one worker busy, the second task still runs.
TEST(Runtime, TasksRunConcurrentlyOnTheWorkers) {
  Runtime runtime(2, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second_ran;
  runtime.spawn([released] { released.wait(); });
  runtime.spawn([&] { second_ran.set_value(); });
  second_ran.get_future().wait();
  release.set_value();
  SUCCEED();
}

TEST(Runtime, DefaultWorkerCountFollowsTheMachine) {
  Runtime runtime;
  EXPECT_GE(runtime.worker_count(), 2u);
}

}  // namespace
}  // namespace tessary::app
