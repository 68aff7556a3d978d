// Gathering a run's output lines into few events.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scheduler/output_events.hpp"

namespace tessary::scheduler {
namespace {

using namespace std::chrono_literals;
using Sent = std::vector<std::pair<std::string, std::string>>;

// Collects what is sent as owned strings, since the views passed in need not outlive the call. The
// callback captures this object, so the recorder must outlive the OutputEvents that uses it.
struct Recorder {
  Sent sent;
  OutputEvents::Send send() {
    return [this](std::string_view stream, std::string_view text) { sent.emplace_back(stream, text); };
  }
};

TEST(OutputEvents, FirstLineIsDueAtOnceAndLaterOnesWaitOutTheInterval) {
  Recorder r;
  OutputEvents events(r.send(), 1h);
  EXPECT_FALSE(events.due());
  events.add("stdout", "one");
  ASSERT_TRUE(events.due());
  events.add("stdout", "two");
  // Copy the due time before sending: once nothing is pending, due() is empty and must not be
  // dereferenced.
  const auto sent_at = *events.due();
  events.send_if_due(sent_at);
  EXPECT_EQ(r.sent, (Sent{{"stdout", "one\ntwo"}}));
  EXPECT_FALSE(events.due());

  // Sent just now: the next lines wait an hour, however many arrive.
  events.add("stdout", "");
  events.add("stdout", "four");
  ASSERT_TRUE(events.due());
  EXPECT_GE(*events.due(), sent_at + 1h);
  // One millisecond early sends nothing; exactly at the due time sends.
  events.send_if_due(*events.due() - 1ms);
  EXPECT_EQ(r.sent.size(), 1u);
  events.send_if_due(*events.due());
  // An empty line still counts as a line: "" and "four" join to "\nfour".
  EXPECT_EQ(r.sent, (Sent{{"stdout", "one\ntwo"}, {"stdout", "\nfour"}}));
  EXPECT_FALSE(events.due());
}

TEST(OutputEvents, StreamsAreNeverJoinedAndKeepTheirOrder) {
  Recorder r;
  OutputEvents events(r.send(), 1h);
  events.add("stdout", "a");
  events.add("stdout", "b");
  events.add("stderr", "c");
  events.add("stdout", "d");
  events.add("stdout", "e");
  events.flush();
  // A change of stream closes the current text, so the two stdout groups around "c" stay apart.
  EXPECT_EQ(r.sent, (Sent{{"stdout", "a\nb"}, {"stderr", "c"}, {"stdout", "d\ne"}}));
  // With nothing pending, a second flush sends no empty event.
  events.flush();
  EXPECT_EQ(r.sent.size(), 3u);
}

TEST(OutputEvents, TextPastTheSizeLimitGoesAtOnce) {
  Recorder r;
  // With a limit of 10, "1234\n5678" is 9 bytes and is held. Adding "\n90" makes 12, so the text
  // goes out during add() despite the one-hour interval, and "abc" starts a new text.
  OutputEvents events(r.send(), 1h, 10);
  for (const char* line : {"1234", "5678", "90", "abc"}) events.add("stdout", line);
  EXPECT_EQ(r.sent, (Sent{{"stdout", "1234\n5678\n90"}}));
  events.flush();
  EXPECT_EQ(r.sent.back(), (std::pair<std::string, std::string>{"stdout", "abc"}));
}

}  // namespace
}  // namespace tessary::scheduler
