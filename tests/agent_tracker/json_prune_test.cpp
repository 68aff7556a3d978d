// The pruned copy of a JSON document: what is kept (first member of each name, pruned nested
// values, optional members by the object's own test) and what the pass declines to vouch for.
// Whatever it accepts, the DOM parser must accept too, or a damaged log would be read as sound.
#include "agent_tracker/json_prune.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>
#include <string>

namespace tessary::agent_tracker {
namespace {

using json_prune::Member;
using json_prune::Shape;

// Optional members are kept when the member "kind" is the text "keep".
bool kind_is_keep(std::span<const std::string_view> raw) { return raw[0] == "\"keep\""; }

constexpr Member kInnerMembers[] = {{"x"}};
constexpr Shape kInner{kInnerMembers};
constexpr Shape kListOfInner{{}, &kInner};
constexpr Shape kHead{.text_chars = 3};
constexpr Member kTopWithList[] = {{"kind"}, {"a"}, {"b", &kInner}, {"list", &kListOfInner}, {"opt", &kInner, true}, {"h", &kHead}};
constexpr Shape kTop{kTopWithList, nullptr, kind_is_keep};

// The pruned copy, or nothing when declined; `text` gets the readable bytes the pass needs after it.
std::optional<std::string> pruned(const std::string& text) {
  const std::string padded = text + std::string(64, '"');
  std::string out;
  const auto size = json_prune::prune(std::string_view(padded.data(), text.size()), kTop, out, 64);
  if (!size) return std::nullopt;
  EXPECT_EQ(out.size(), *size + 64);
  return out.substr(0, *size);
}

bool dom_accepts(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  return parser.parse(text).get(document) == simdjson::SUCCESS;
}

struct PruneCase {
  std::string name;
  std::string text;
  std::optional<std::string> kept;  // nothing: declined
};

class JsonPrune : public ::testing::TestWithParam<PruneCase> {};

TEST_P(JsonPrune, KeepsWhatIsNamedAndDeclinesWhatItCannotVouchFor) {
  const PruneCase& c = GetParam();
  const auto out = pruned(c.text);
  EXPECT_EQ(out, c.kept);
  if (out) {
    EXPECT_TRUE(dom_accepts(c.text)) << "accepted what the DOM parser refuses";
    EXPECT_TRUE(dom_accepts(*out));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonPrune,
    ::testing::Values(
        PruneCase{"first_member_of_each_name_kept_in_place",
                  R"({"z":[1,{"a":2}],"a":"one","a":"two","b":{"y":true,"x":[null,-0.5,{"q":"\"\\\/\b\f\n\r\t\u00e9"}],"x":3}})",
                  R"({"a":"one","b":{"x":[null,-0.5,{"q":"\"\\\/\b\f\n\r\t\u00e9"}]}})"},
        PruneCase{"elements_pruned_scalars_whole", R"({"list":[{"x":1,"y":2},"text",7,{"y":3},[{"x":4}]]})",
                  R"({"list":[{"x":1},"text",7,{},[{"x":4}]]})"},
        PruneCase{"wrong_types_kept_whole", R"({"b":[{"y":1}],"list":{"x":1,"y":2}})", R"({"b":[{"y":1}],"list":{"x":1,"y":2}})"},
        PruneCase{"optional_kept_by_the_test", R"({"opt":{"x":1,"y":2},"kind":"keep"})", R"({"kind":"keep","opt":{"x":1}})"},
        PruneCase{"optional_dropped_by_the_test", R"({"opt":{"x":1},"kind":"drop"})", R"({"kind":"drop"})"},
        PruneCase{"whitespace_everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"c\" : { } }\n ", R"({"a":[ 1 , 2 ]})"},
        PruneCase{"root_array_and_empty_containers", R"([])", R"([])"},
        PruneCase{"numbers_up_to_18_characters", R"({"a":[0,-0,123456789012345678,0.25,-1.5]})",
                  R"({"a":[0,-0,123456789012345678,0.25,-1.5]})"},
        PruneCase{"text_cut_to_three_characters", R"({"h":"abcdef"})", R"({"h":"abc"})"},
        PruneCase{"text_of_three_characters_or_fewer_whole", R"({"h":"abc","list":[{"x":"ab"}]})", R"({"h":"abc","list":[{"x":"ab"}]})"},
        PruneCase{"escapes_and_multibyte_count_as_one", "{\"h\":\"\\n\xC3\xA9\xF0\x9F\x98\x80\\u20acz\"}", "{\"h\":\"\\n\xC3\xA9\xF0\x9F\x98\x80\"}"},
        PruneCase{"non_text_where_text_is_cut_whole", R"({"h":[1,2,3,4]})", R"({"h":[1,2,3,4]})"},
        PruneCase{"damage_past_the_cut_declined", R"({"h":"abcdef\q"})", std::nullopt},
        PruneCase{"utf8_and_escaped_text_inside_values", "{\"c\":\"h\xC3\xA9 \\u20ac\",\"a\":\"\xF0\x9F\x98\x80\"}",
                  "{\"a\":\"\xF0\x9F\x98\x80\"}"},
        // Declined: the caller parses the original, which decides.
        PruneCase{"missing_comma_in_a_skipped_value", R"({"c":{"y":1 "z":2},"a":1})", std::nullopt},
        PruneCase{"missing_colon", R"({"c" 1})", std::nullopt},
        PruneCase{"trailing_comma", R"({"c":[1,2,],"a":1})", std::nullopt},
        PruneCase{"trailing_content", R"({"a":1} {"a":2})", std::nullopt},
        PruneCase{"cut_off", R"({"a":"one","c":"tw)", std::nullopt},
        PruneCase{"cut_off_between_members", R"({"a":1,)", std::nullopt},
        PruneCase{"control_character_in_a_string", "{\"c\":\"a\tb\",\"a\":1}", std::nullopt},
        PruneCase{"unknown_escape", R"({"c":"\q"})", std::nullopt},
        PruneCase{"short_unicode_escape", R"({"c":"\u12"})", std::nullopt},
        PruneCase{"surrogate_pair_escape", R"({"c":"\ud83d\ude00"})", std::nullopt},
        PruneCase{"lone_surrogate_escape", R"({"c":"\udc00"})", std::nullopt},
        PruneCase{"escaped_member_name_where_names_are_looked_up", R"({"\u0061":1,"a":2})", std::nullopt},
        PruneCase{"exponent", R"({"c":1e5})", std::nullopt},
        PruneCase{"nineteen_character_number", R"({"c":1234567890123456789})", std::nullopt},
        PruneCase{"leading_zero", R"({"c":01})", std::nullopt},
        PruneCase{"bare_minus_and_dot", R"({"c":[-,1.]})", std::nullopt},
        PruneCase{"misspelt_literal", R"({"c":tru})", std::nullopt},
        PruneCase{"literal_run_on", R"({"c":truex})", std::nullopt},
        PruneCase{"invalid_utf8_in_a_skipped_string", "{\"c\":\"\xC3\x28\",\"a\":1}", std::nullopt},
        PruneCase{"invalid_utf8_past_the_first_16_bytes", "{\"c\":\"" + std::string(21, 'a') + "\xC3\x28\",\"a\":1}",
                  std::nullopt},
        PruneCase{"invalid_utf8_past_the_first_32_bytes", "{\"c\":\"" + std::string(37, 'a') + "\xE2\x28\xA1\",\"a\":1}",
                  std::nullopt},
        PruneCase{"character_across_a_32_byte_boundary", "{\"a\":\"" + std::string(30, 'x') + "\xE2\x82\xAC\"}",
                  "{\"a\":\"" + std::string(30, 'x') + "\xE2\x82\xAC\"}"},
        PruneCase{"invalid_utf8_just_before_the_quote", "{\"c\":\"ab\xFF\",\"a\":1}", std::nullopt},
        PruneCase{"invalid_utf8_after_an_escape", "{\"c\":\"\\n\xC3\",\"a\":1}", std::nullopt},
        PruneCase{"invalid_utf8_past_a_kept_head", "{\"h\":\"abcd\xF0\x9F\"}", std::nullopt},
        PruneCase{"invalid_utf8_in_a_member_name", "{\"\xC3\":1,\"a\":1}", std::nullopt},
        PruneCase{"overlong_encoding", "{\"c\":\"\xC0\xAF\"}", std::nullopt},
        PruneCase{"surrogate_written_in_utf8", "{\"c\":\"\xED\xA0\x80\"}", std::nullopt},
        PruneCase{"utf8_outside_strings", "{\"a\":1\xC3\xA9}", std::nullopt},
        PruneCase{"character_across_a_16_byte_boundary", "{\"a\":\"" + std::string(15, 'x') + "\xF0\x9F\x98\x80\"}",
                  "{\"a\":\"" + std::string(15, 'x') + "\xF0\x9F\x98\x80\"}"},
        PruneCase{"byte_order_mark", "\xEF\xBB\xBF{\"a\":1}", std::nullopt},
        PruneCase{"root_scalar", R"("text")", std::nullopt},
        PruneCase{"empty", "", std::nullopt},
        PruneCase{"deep_nesting", "{\"c\":" + std::string(300, '[') + std::string(300, ']') + "}", std::nullopt}),
    [](const auto& test) { return test.param.name; });

constexpr Shape kArrayOfTop{{}, &kTop};

// The elements of an array document fed to ArrayPieces `piece` bytes at a time, as "[e1,e2]";
// nothing when declined.
std::optional<std::string> pruned_in_pieces(const std::string& text, std::size_t piece) {
  json_prune::ArrayPieces pieces(kTop);
  std::string held;
  std::string out = "[";
  for (std::size_t given = 0;;) {
    const std::size_t take = std::min(piece, text.size() - given);
    held += text.substr(given, take);
    given += take;
    const std::string padded = held + std::string(64, '"');
    std::size_t consumed = 0;
    const auto status = pieces.feed(std::string_view(padded.data(), held.size()), given == text.size(), consumed, out);
    if (status == json_prune::ArrayPieces::Status::kDeclined) return std::nullopt;
    EXPECT_LE(consumed, held.size());
    held.erase(0, consumed);
    if (status == json_prune::ArrayPieces::Status::kDone) {
      if (out.size() > 1) out.pop_back();
      return out + "]";
    }
    EXPECT_LT(given, text.size()) << "asked for more past the end";
    if (given == text.size()) return std::nullopt;
  }
}

// Each case inside arrays, fed in pieces of many sizes, gives the elements the whole pass gives
// and declines what it declines.
TEST_P(JsonPrune, ArrayInPiecesGivesWhatTheWholeArrayGives) {
  const PruneCase& c = GetParam();
  for (const std::string& text : {"[" + c.text + "]", " [ " + c.text + " ,\n" + c.text + "\t] ", "[" + c.text + "," + c.text}) {
    const std::string padded = text + std::string(64, '"');
    std::string whole_out;
    const auto size = json_prune::prune(std::string_view(padded.data(), text.size()), kArrayOfTop, whole_out, 0);
    const std::optional<std::string> whole = size ? std::optional(whole_out.substr(0, *size)) : std::nullopt;
    for (const std::size_t piece : {1, 2, 3, 5, 16, 1000}) {
      EXPECT_EQ(pruned_in_pieces(text, piece), whole) << text << " in pieces of " << piece;
    }
  }
}

TEST(JsonPrune, ArrayInPiecesAtItsEdges) {
  for (const std::string& text : std::vector<std::string>{"[]", " [ ] \n", "[12345,678]", "[1 2]", "[1,]", "[,1]", "[tru]", "[] x", "[", "",
                                 "[\"a\"]]", "[-]", "[1.5e3]", "[" + std::string(300, '[') + std::string(300, ']') + "]"}) {
    const std::string padded = text + std::string(64, '"');
    std::string whole_out;
    const auto size = json_prune::prune(std::string_view(padded.data(), text.size()), kArrayOfTop, whole_out, 0);
    const std::optional<std::string> whole = size ? std::optional(whole_out.substr(0, *size)) : std::nullopt;
    for (const std::size_t piece : {1, 2, 4, 1000}) EXPECT_EQ(pruned_in_pieces(text, piece), whole) << text << " / " << piece;
  }
  EXPECT_EQ(pruned_in_pieces("[12345,678]", 2), "[12345,678]");
  // Only an array is read in pieces; the caller reads any other root whole.
  EXPECT_EQ(pruned_in_pieces(R"({"a":1})", 4), std::nullopt);
}

// Strings made of runs of backslashes, escaped quotes, letters and multibyte characters, long
// enough to cross the scan's 16-byte steps at every offset: a sound one is kept byte for byte,
// and one flaw anywhere in it (a bad escape, a control character, a cut character, a surrogate)
// is declined, wherever it falls.
TEST(JsonPrune, StringsAcrossBlockEdges) {
  const std::vector<std::string> sound = {"a",      "\\\\",  "\\\"", "\\n",  "\\/",        "\\u00e9", "\\\\\\\\",
                                          "\\\\\\\"", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "\\t\\b\\f\\r"};
  const std::vector<std::string> flaws = {"\\q", "\\", "\x01", "\t", "\xC3", "\xFF", "\\ud800", "\\u12x4", "\\\x01"};
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> pieces;
    std::string text;
    const std::size_t length = 1 + pick(200);
    while (text.size() < length) text += pieces.emplace_back(sound[pick(sound.size())]);
    const std::string whole = "{\"a\":\"" + text + "\"}";
    ASSERT_EQ(pruned(whole), whole) << whole;
    // Put between two pieces, and not before the closing quote (a lone backslash would escape it).
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(pick(pieces.size() + 1)), flaws[pick(flaws.size())] + "z");
    std::string flawed;
    for (const std::string& piece : pieces) flawed += piece;
    const std::string damaged = "{\"a\":\"" + flawed + "\"}";
    ASSERT_EQ(pruned(damaged), std::nullopt) << damaged;
  }
}

TEST(JsonPrune, PlainTextOnlyForStringsWithoutEscapes) {
  EXPECT_EQ(json_prune::plain_text(R"("user")"), "user");
  EXPECT_EQ(json_prune::plain_text(R"("")"), "");
  EXPECT_EQ(json_prune::plain_text(R"("us\u0065r")"), std::nullopt);
  EXPECT_EQ(json_prune::plain_text("7"), std::nullopt);
  EXPECT_EQ(json_prune::plain_text(R"(")"), std::nullopt);
}

}  // namespace
}  // namespace tessary::agent_tracker
