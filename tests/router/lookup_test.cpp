// Name lookup: byte-for-byte equality with a table entry, nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_counts.hpp"
#include "app/router_table.hpp"

// Counts every allocation of this test program, so a test can show that a lookup makes none, and
// the frees of each thread.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace
thread_local std::size_t t_router_test_frees = 0;

// Kept out of line: inlined, the compiler pairs malloc and free across them and warns.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  ++t_router_test_frees;
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  ++t_router_test_frees;
  std::free(block);
}

namespace tessary::app {
namespace {

struct LookupCase {
  const char* name;
  std::string text;
  bool found;
};

class CommandLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CommandLookup, FindsOnlyExactNames) { EXPECT_EQ(find_command(GetParam().text).has_value(), GetParam().found); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLookup,
    ::testing::Values(LookupCase{"eight_bytes", "get_tags", true}, LookupCase{"seven_bytes", "get_tag", true},
                      LookupCase{"thirty_bytes", "hide_palette_window_no_restore", true},
                      LookupCase{"thirty_two_bytes", "request_accessibility_permission", true},
                      LookupCase{"other_case", "Get_tags", false}, LookupCase{"upper_case", "GET_TAGS", false},
                      LookupCase{"trailing_blank", "get_tags ", false}, LookupCase{"leading_blank", " get_tags", false},
                      LookupCase{"missing_underscore", "gettags", false}, LookupCase{"camel_case", "getTags", false},
                      LookupCase{"prefix", "get_snippet_", false},
                      LookupCase{"embedded_nul", std::string("get_tags\0", 9), false}, LookupCase{"empty", "", false},
                      LookupCase{"too_long", std::string(33, 'a'), false},
                      LookupCase{"same_length_other_bytes", "get_tagz", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CommandLookup, AllocatesNothing) {
  const std::string miss_same_length = "get_tagz";
  const std::string long_miss(40, 'x');
  const std::size_t before = g_allocations.load();
  std::size_t found = 0;
  for (const CommandSpec& spec : command_table()) found += find_command(spec.name).has_value();
  found += find_command(miss_same_length).has_value();
  found += find_command(long_miss).has_value();
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(found, kCommandCount);
}

}  // namespace
}  // namespace tessary::app
