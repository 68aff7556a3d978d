// Where a request's arguments are freed: a page may send a million small values that the command
// never reads, and freeing them one by one on the thread that routed the call (the main thread, for
// a page) would hold it for a long while. Counts the frees of the calling thread.
#include <gtest/gtest.h>

#include "allocation_counts.hpp"
#include "app/router.hpp"

namespace tessary::app {
namespace {

Json items(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"i", i}, {"name", "item"}});
  return list;
}

TEST(ArgumentRelease, ManyValuesAreFreedOffTheCallingThreadAndAFewOnIt) {
  Runtime runtime{2, 1};
  Router router{runtime};
  router.bind("get_tags", [] { return std::vector<models::Tag>{}; });
  router.bind("get_snippet", [](std::string id) { return id; });
  struct Case {
    const char* name;
    const char* command;
    Json args;
    const char* reply;
    bool freed_here;
  };
  for (Case& c : std::vector<Case>{
           {"a hundred thousand values no one reads", "get_tags", {{"items", items(100000)}}, "[]", false},
           {"nested deep beside the argument read", "get_snippet",
            {{"id", "s-1"}, {"extra", {{"more", {{"list", items(50000)}}}}}}, R"("s-1")", false},
           {"a few values", "get_snippet", {{"id", "s-2"}, {"list", items(10)}}, R"("s-2")", true},
       }) {
    std::string reply;
    const std::size_t before = t_router_test_frees;
    ASSERT_TRUE(router.dispatch_text(c.command, std::move(c.args), {}, [&](bool ok, std::string text) {
      reply = (ok ? "" : "error: ") + text;
    }));
    const std::size_t frees = t_router_test_frees - before;
    EXPECT_EQ(reply, c.reply) << c.name;
    if (c.freed_here) {
      EXPECT_GE(frees, 20u) << c.name;
    } else {
      EXPECT_LT(frees, 1000u) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessary::app
