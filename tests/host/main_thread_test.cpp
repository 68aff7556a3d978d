// Work posted to the main thread from other threads runs there, in each thread's order.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "gui_session.hpp"
#include "host/main_thread.hpp"

namespace tessary::host {
namespace {

TEST(MainThread, PostsFromWorkersRunOnTheMainThreadInTheirOrder) {
  mark_main_thread();
  constexpr int kPerThread = 2000;
  std::vector<int> seen_a, seen_b;
  bool all_on_main = true;
  auto producer = [&](std::vector<int>& sink) {
    for (int i = 0; i < kPerThread; ++i) {
      post_to_main([&sink, &all_on_main, i] {
        all_on_main = all_on_main && on_main_thread();
        sink.push_back(i);
      });
    }
  };
  std::thread a(producer, std::ref(seen_a));
  std::thread b(producer, std::ref(seen_b));
  // Nothing runs the main loop until both workers have ended, so posting must not wait for the
  // task to run. Order is checked within each thread only, not between the two.
  a.join();
  b.join();
  ASSERT_TRUE(testing::run_until([&] { return seen_a.size() == kPerThread && seen_b.size() == kPerThread; }));
  EXPECT_TRUE(all_on_main);
  for (int i = 0; i < kPerThread; ++i) {
    ASSERT_EQ(seen_a[i], i);
    ASSERT_EQ(seen_b[i], i);
  }
}

TEST(MainThread, TaskPostedWhileDrainingRunsAfterTheCurrentBatch) {
  mark_main_thread();
  std::vector<std::string> order;
  // "second" is already queued when "first" runs and posts "nested". A queue that ran new work at
  // once would give first, nested, second.
  post_to_main([&] {
    order.push_back("first");
    post_to_main([&] { order.push_back("nested"); });
  });
  post_to_main([&] { order.push_back("second"); });
  ASSERT_TRUE(testing::run_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested"}));
}

TEST(MainThread, CallOnMainWaitsForTheResultFromAWorker) {
  mark_main_thread();
  std::optional<std::pair<int, bool>> answer;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answer = call_on_main([] { return std::make_pair(42, on_main_thread()); });
    done = true;
  });
  // The loop has to run before the join: the worker is blocked in call_on_main until this thread
  // runs its task, so joining first would hang. The answer is read only after the join.
  ASSERT_TRUE(testing::run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(*answer, std::make_pair(42, true));
  EXPECT_EQ(call_on_main([] { return 7; }), 7);  // on the main thread: runs at once
}

}  // namespace
}  // namespace tessary::host
