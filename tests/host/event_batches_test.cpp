// Per-window event queues and the shared backlog that holds back flooding emitters.
#include "host/event_batches.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tessary::host {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(PendingEventsTest, BatchKeepsOrderAndExactPayloads) {
  PendingEvents queue;
  const json payloads[] = {
      json{{"scheduleId", "s1"}, {"stream", "stdout"}, {"line", "caf\u00e9 \U0001F600 \"quoted\" </script>"}},
      json("\x1b[31mred\x1b[0m\r\n"), json(nullptr), json::array({1, 2.5, false})};
  const char* names[] = {"schedule-output", "terminal-output:a \"b\"", "snippets-changed", "x"};
  for (int i = 0; i < 4; ++i) queue.push(names[i], payloads[i].dump());
  EXPECT_FALSE(queue.empty());

  const PendingEvents::Batch batch = queue.take();
  EXPECT_EQ(batch.count, 4u);
  EXPECT_EQ(batch.dropped, 0u);
  json expected = json::array();
  for (int i = 0; i < 4; ++i) expected.push_back(json::array({names[i], payloads[i]}));
  EXPECT_EQ(json::parse(batch.json), expected);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.bytes(), 0u);
  EXPECT_EQ(queue.take().count, 0u);
}

TEST(PendingEventsTest, TextEventsTravelBesideTheJsonInOrder) {
  PendingEvents queue;
  queue.push("a", json(1).dump());
  queue.push_text("terminal-output:s1", "\x1b[31mred\x1b[0m \"q\" \\");
  queue.push("b", json("json text").dump());
  queue.push_text("terminal-output:s1", "");
  const PendingEvents::Batch batch = queue.take();
  EXPECT_EQ(batch.count, 4u);
  EXPECT_EQ(json::parse(batch.json), json::parse(R"([["a",1],["terminal-output:s1"],["b","json text"],["terminal-output:s1"]])"));
  EXPECT_EQ(batch.texts, (std::vector<std::string>{"\x1b[31mred\x1b[0m \"q\" \\", ""}));
  EXPECT_EQ(batch.bytes, 1u + 1u + 18u + 18u + 1u + 11u + 18u);
  EXPECT_EQ(queue.bytes(), 0u);

  // Texts count toward the byte bound like any payload.
  queue.push_text("t", std::string(6, 'x'));
  queue.push_text("t", std::string(6, 'y'));
  const PendingEvents::Batch first = queue.take(10);
  EXPECT_EQ(first.texts, (std::vector<std::string>{std::string(6, 'x')}));
  EXPECT_EQ(queue.take(10).texts, (std::vector<std::string>{std::string(6, 'y')}));
}

// A full batch takes along the small texts of other names behind it, never past an event that
// is not a text and never ahead of an earlier event of the same name.
TEST(PendingEventsTest, AFullBatchTakesAlongSmallTextsOfOtherNames) {
  PendingEvents queue;
  queue.push_text("A", std::string(89, 'a'));  // 90 bytes with its name
  queue.push_text("A", std::string(89, 'b'));
  queue.push_text("B", "1");
  queue.push_text("A", "x");
  queue.push_text("B", "2");
  queue.push("J", json(7).dump());
  queue.push_text("C", "c");
  EXPECT_EQ(queue.pushed(), 7u);

  auto names_and_texts = [](const PendingEvents::Batch& batch) {
    std::vector<std::string> seen;
    std::size_t text = 0;
    for (const json& event : json::parse(batch.json)) {
      seen.push_back(event[0].get<std::string>() + "=" +
                     (event.size() == 1 ? batch.texts.at(text++).substr(0, 1) : event[1].dump()));
    }
    return seen;
  };
  const PendingEvents::Batch first = queue.take(100);
  EXPECT_EQ(names_and_texts(first), (std::vector<std::string>{"A=a", "B=1", "B=2"}));
  EXPECT_EQ(first.bytes, 94u);
  EXPECT_EQ(queue.bytes(), 90u + 2u + 2u + 2u);
  // The second event of A still waits: an answer given after it waits too, one given before not.
  EXPECT_TRUE(queue.waits_for(2));
  EXPECT_FALSE(queue.waits_for(1));

  const PendingEvents::Batch second = queue.take(100);
  EXPECT_EQ(names_and_texts(second), (std::vector<std::string>{"A=b", "A=x", "J=7", "C=c"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.waits_for(7));
}

// While the page holds a batch, only small texts of the names it does not hold may pass: each the
// first waiting event of its name, and none past an event that is not a text.
TEST(PendingEventsTest, SmallTextsOfOtherNamesPassAHeldBatch) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> queued;  // name, text ("{json}" for a JSON event)
    std::vector<std::string> taken;                          // name=text, in order
    std::vector<std::string> busy = {"A"};
  };
  const std::string large(kOvertakeEventLimit, 'L');
  const Case cases[] = {
      {"other names pass, the held one stays", {{"A", "a1"}, {"B", "b1"}, {"A", "a2"}, {"C", "c1"}, {"B", "b2"}},
       {"B=b1", "C=c1", "B=b2"}},
      {"nothing passes an event that is not a text", {{"B", "b1"}, {"J", "{7}"}, {"C", "c1"}}, {"B=b1"}},
      {"a large text stays, and so does its name after it", {{"B", large}, {"B", "b2"}, {"C", "c1"}}, {"C=c1"}},
      {"every name held", {{"A", "a1"}, {"B", "b1"}}, {}, {"A", "B"}},
      {"nothing waits", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PendingEvents queue;
    for (const auto& [name, text] : c.queued) {
      if (text.starts_with("{")) {
        queue.push(name, text.substr(1, text.size() - 2));
      } else {
        queue.push_text(name, text);
      }
    }
    const std::size_t before = queue.bytes();
    const PendingEvents::Batch batch = queue.take_small_texts(c.busy);
    std::vector<std::string> taken;
    if (!batch.json.empty()) {
      std::size_t text = 0;
      for (const json& event : json::parse(batch.json)) taken.push_back(event[0].get<std::string>() + "=" + batch.texts.at(text++));
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(batch.count, c.taken.size());
    EXPECT_EQ(queue.bytes(), before - batch.bytes);
    // What stays keeps its order: the next full batch takes it as it was queued, less what passed.
    std::vector<std::string> rest;
    for (const auto& [name, text] : c.queued) {
      if (std::find(taken.begin(), taken.end(), name + "=" + text) == taken.end()) rest.push_back(name);
    }
    const PendingEvents::Batch after = queue.take(1u << 30);
    std::vector<std::string> rest_names;
    if (!after.json.empty()) {
      for (const json& event : json::parse(after.json)) rest_names.push_back(event[0].get<std::string>());
    }
    EXPECT_EQ(rest_names, rest);
  }
}

TEST(PendingEventsTest, OverItsLimitTheOldestGoAndTheNextBatchSaysHowMany) {
  PendingEvents queue(100);
  std::size_t given_up = 0;
  for (int i = 0; i < 10; ++i) given_up += queue.push("e", json(std::string(20, static_cast<char>('a' + i))).dump());
  // 23 bytes each: four fit in 100.
  EXPECT_EQ(queue.bytes(), 4u * 23u);
  EXPECT_EQ(given_up, 6u * 23u);
  const PendingEvents::Batch batch = queue.take();
  EXPECT_EQ(batch.dropped, 6u);
  EXPECT_EQ(batch.count, 4u);
  const json events = json::parse(batch.json);
  EXPECT_EQ(events.front()[1], std::string(20, 'g'));
  EXPECT_EQ(events.back()[1], std::string(20, 'j'));
  EXPECT_EQ(queue.take().dropped, 0u);

  // One event larger than the whole limit is still delivered.
  queue.push("big", json(std::string(500, 'x')).dump());
  EXPECT_EQ(queue.take().count, 1u);
}

TEST(PendingEventsTest, BatchesStopAtTheirByteLimitAndContinueInOrder) {
  PendingEvents queue;
  for (int i = 0; i < 5; ++i) queue.push("e", json(i * 100).dump());  // 2, 4, 4, 4, 4 bytes
  std::vector<int> seen;
  std::vector<std::size_t> counts;
  while (!queue.empty()) {
    const PendingEvents::Batch batch = queue.take(9);
    counts.push_back(batch.count);
    for (const json& event : json::parse(batch.json)) seen.push_back(event[1].get<int>());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(seen, (std::vector<int>{0, 100, 200, 300, 400}));
  EXPECT_EQ(queue.bytes(), 0u);

  queue.push("big", json(std::string(50, 'x')).dump());
  EXPECT_EQ(queue.take(9).count, 1u);  // larger than a batch, still delivered whole
}

TEST(PendingEventsTest, BatchesOfSmallEventsStopAtTheirEventLimit) {
  PendingEvents queue;
  for (int i = 0; i < 7; ++i) queue.push("line", json(i).dump());
  std::vector<int> seen;
  std::vector<std::size_t> counts;
  while (!queue.empty()) {
    const PendingEvents::Batch batch = queue.take(1u << 20, 3);
    counts.push_back(batch.count);
    for (const json& event : json::parse(batch.json)) seen.push_back(event[1].get<int>());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 1}));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(EventBacklogTest, EmitterWaitsOverTheLimitUntilAPageTakesItsBatch) {
  EventBacklog backlog(100, 10s);
  backlog.add(150, true);  // over the limit only after this one: no wait
  backlog.release(0, true);
  std::atomic<bool> added = false;
  std::thread emitter([&] {
    backlog.add(10, true);
    added = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(added.load());
  backlog.add(5, false);  // the main thread never waits
  backlog.release(100, true);
  emitter.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(backlog.bytes(), 65u);
}

// Over the limit, only an emitter whose own name holds more than its share waits: a quiet
// terminal's echo passes another terminal's flood, and the flood waits until its batch is taken.
TEST(EventBacklogTest, OnlyTheNameOverItsShareWaits) {
  EventBacklog backlog(100, 10s, 50);
  backlog.add(150, true, "terminal-output:flood");
  backlog.release(0, true);
  std::thread quiet([&] { backlog.add(3, true, "terminal-output:quiet"); });
  quiet.join();  // returns at once
  std::atomic<bool> added = false;
  std::thread flood([&] {
    backlog.add(10, true, "terminal-output:flood");
    added = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(added.load());
  backlog.release(120, true, "terminal-output:flood");  // the page took a batch: under the limit again
  flood.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(backlog.bytes(), 43u);
}

TEST(EventBacklogTest, AStalledPageOrClosingNoLongerHoldsTheEmitter) {
  EventBacklog stalled(100, 200ms);
  stalled.add(1000, false);
  stalled.release(0, true);
  std::thread emitter([&] { stalled.add(10, true); });  // returns once the page took nothing for 200 ms
  emitter.join();
  EXPECT_EQ(stalled.bytes(), 1010u);

  EventBacklog closing(100, 1h);
  closing.add(1000, false);
  closing.release(0, true);
  std::thread waiting([&] { closing.add(10, true); });
  std::this_thread::sleep_for(50ms);
  closing.close();
  waiting.join();
  EXPECT_EQ(closing.bytes(), 1010u);
}

}  // namespace
}  // namespace tessary::host
