// get_copilot_usage through the router: bound, asynchronous, and counting from the user's home.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "app/router.hpp"
#include "app/runtime.hpp"
#include "commands/copilot_usage.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

// Drives the usage command through a router on a temporary home, first with no sessions and then
// with one session folder. That folder is changed step by step: an event is appended, then the
// creation time is replaced and put back. The comparisons use the whole JSON text, so key order
// and the decimal point of the premium count matter as well as the numbers. Some of the later
// answers are also compared with one computed while the caches are off.
TEST(CopilotUsageCommand, AnswersThisMonthsCountsFromTheHome) {
  testing::TempHome home;
  app::Runtime runtime(1, 1);
  app::Router router(runtime);
  copilot_usage::bind_copilot_usage_commands(router);
  auto empty = router.call("get_copilot_usage");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dump(), R"({"monthlyRequests":0,"monthlyPremiumRequests":0.0})");

  // A session created this second, with two answers of a premium model.
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  // The time is taken in UTC to agree with the literal Z; the text needs 20 characters and a
  // terminator.
  char created[40];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &parts);
  const auto folder = agent_tracker::copilot_cli::default_base_path() / "session-state" / "s";
  testing::write_file(folder / "workspace.yaml", std::string("cwd: /w\ncreated_at: ") + created + "\n");
  testing::write_file(folder / "events.jsonl",
                      R"({"type":"session.model_change","data":{"newModel":"claude-sonnet-4"}})"
                      "\n"
                      R"({"type":"assistant.message","data":{"interactionId":"a"}})"
                      "\n"
                      R"({"type":"assistant.message","data":{"interactionId":"b"}})"
                      "\n");
  auto counted = router.call("get_copilot_usage");
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->dump(), R"({"monthlyRequests":2,"monthlyPremiumRequests":2.0})");

  // Later calls answer unchanged sessions from the cache: every change to the two files shows,
  // and the answer equals the one read without the cache.
  auto answer = [&](bool cached) {
    // Switched back on before returning, so the next step meets the caches enabled again.
    agent_tracker::set_summary_caches_enabled(cached);
    auto reply = router.call("get_copilot_usage");
    agent_tracker::set_summary_caches_enabled(true);
    return reply ? reply->dump() : reply.error();
  };
  std::ofstream(folder / "events.jsonl", std::ios::app) << R"({"type":"assistant.message","data":{"interactionId":"c"}})" "\n";
  EXPECT_EQ(answer(true), R"({"monthlyRequests":3,"monthlyPremiumRequests":3.0})");
  EXPECT_EQ(answer(true), answer(false));
  // Only the creation time moves out of the month; the three messages stay in events.jsonl, yet
  // the count must drop to 0.
  testing::write_file(folder / "workspace.yaml", "cwd: /w\ncreated_at: 2001-01-01T00:00:00Z\n");
  EXPECT_EQ(answer(true), R"({"monthlyRequests":0,"monthlyPremiumRequests":0.0})");
  testing::write_file(folder / "workspace.yaml", std::string("cwd: /w\ncreated_at: ") + created + "\n");
  EXPECT_EQ(answer(true), R"({"monthlyRequests":3,"monthlyPremiumRequests":3.0})");
  EXPECT_EQ(answer(true), answer(false));
}

}  // namespace
}  // namespace tessary::commands
