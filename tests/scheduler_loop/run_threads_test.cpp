// The threads of due runs: every job of a burst runs at once on a thread of its own (a run may
// last hours, so none may wait behind another), exactly once, on threads made ahead of time or at
// the burst, and threads made ahead are still there for the burst.
#include "scheduler/run_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::scheduler {
namespace {

using namespace std::chrono_literals;

// Jobs that each wait until `expected` of them have started (or give up after a while): none can
// end before the last one starts, so they all had threads at the same time.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}

  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++ran_;
      changed_.notify_all();
      if (!changed_.wait_for(lock, 20s, [this] { return ran_ >= expected_; })) ++gave_up_;
      ++finished_;
      changed_.notify_all();
    };
  }

  // Waits until `count` jobs have finished; false after a while.
  bool wait_finished(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return finished_ >= count; });
  }

  int ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  int gave_up() {
    std::lock_guard lock(mutex_);
    return gave_up_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int expected_;
  int ran_ = 0;
  int finished_ = 0;
  int gave_up_ = 0;
};

std::vector<std::function<void()>> jobs_of(Rendezvous& rendezvous, int count) {
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < count; ++i) jobs.push_back(rendezvous.job());
  return jobs;
}

bool wait_ready(RunThreads& threads, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (threads.ready_count() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Pools are never destroyed: their waiting threads refer to them for two minutes.
RunThreads& new_pool() { return *new RunThreads(); }

TEST(RunThreads, EveryJobOfABurstRunsAtOnceAndOnce) {
  struct Case {
    const char* name;
    std::size_t made_ahead;
    int jobs;
  };
  const Case cases[] = {
      {"no thread made ahead", 0, 40},
      {"all made ahead", 40, 40},
      {"some made ahead", 15, 40},
      {"more made ahead than needed", 50, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunThreads& threads = new_pool();
    if (c.made_ahead > 0) {
      threads.keep_ready(c.made_ahead);
      ASSERT_TRUE(wait_ready(threads, c.made_ahead));
      threads.keep_ready(c.made_ahead);  // already there: nothing more is made
      EXPECT_EQ(threads.ready_count(), c.made_ahead);
    }
    Rendezvous rendezvous(c.jobs);
    threads.run_all(jobs_of(rendezvous, c.jobs));
    ASSERT_TRUE(rendezvous.wait_finished(c.jobs));
    EXPECT_EQ(rendezvous.ran(), c.jobs);
    EXPECT_EQ(rendezvous.gave_up(), 0) << "a job waited behind another";
    // Finished threads wait for the next burst.
    EXPECT_TRUE(wait_ready(threads, std::max<std::size_t>(c.made_ahead, static_cast<std::size_t>(c.jobs))));
  }
}

TEST(RunThreads, JobsQueuedWhileOthersRunStillGetThreadsOfTheirOwn) {
  RunThreads& threads = new_pool();
  threads.keep_ready(4);
  Rendezvous rendezvous(12);
  threads.run_all(jobs_of(rendezvous, 5));  // one more than is ready, while threads are still being made
  threads.run_all(jobs_of(rendezvous, 3));
  threads.keep_ready(2);  // counts only threads without a job
  threads.run_all(jobs_of(rendezvous, 4));
  ASSERT_TRUE(rendezvous.wait_finished(12));
  EXPECT_EQ(rendezvous.ran(), 12);
  EXPECT_EQ(rendezvous.gave_up(), 0);
}

}  // namespace
}  // namespace tessary::scheduler
