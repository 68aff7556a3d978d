// Name lookup: byte-for-byte equality with a table entry, nothing else.
#include <gtest/gtest.h>

#include "app/router_table.hpp"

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

}  // namespace
}  // namespace tessary::app
