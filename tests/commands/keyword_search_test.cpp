// Keyword splitting, Unicode lower-casing and the in-memory index, which must answer exactly what
// the field-by-field matcher answers.
#include <gtest/gtest.h>

#include <random>

#include "commands/keyword_index.hpp"
#include "commands/search_text.hpp"

namespace tessary::commands {
namespace {

// Checks query splitting, lower-casing, the field matcher and the index, mostly with tables of
// cases. The matcher serves as the reference for the index: both receive the same entries and
// keywords, first from a small hand-written table and then from 400 random entries and 300 random
// queries. The index answers with positions in the vector it was built from, in rising order and
// cut at the given limit, so its results can be compared directly with those of a plain loop over
// the entries.
TEST(SplitKeywords, SplitsAtEveryUnicodeWhiteSpace) {
  struct Case { std::string query; std::vector<std::string> keywords; };
  for (const auto& c : std::vector<Case>{
           {"", {}},
           {" \t\n\r ", {}},
           {"  git   log  ", {"git", "log"}},
           {"Docker\u00A0ps", {"Docker", "ps"}},          // no-break space
           {"kubectl\u3000get", {"kubectl", "get"}},       // ideographic space
           {"a\u2003b\u2028c", {"a", "b", "c"}},            // em space, line separator
           {"grep grep", {"grep", "grep"}},                // not de-duplicated
           {"Ünïcode", {"Ünïcode"}},                       // case kept
       }) {
    EXPECT_EQ(split_keywords(c.query), c.keywords) << c.query;
    // A query is blank exactly when splitting it yields no keywords; the two functions must agree
    // on what white space is.
    EXPECT_EQ(is_blank_query(c.query), c.keywords.empty()) << c.query;
  }
}

// The mapping may change the length of the text: one İ becomes two code points. A byte that is not
// UTF-8 turns into U+FFFD, and the rest of the text is still lowered.
TEST(UnicodeLower, UsesTheFullDefaultMapping) {
  struct Case { std::string in; std::string out; };
  for (const auto& c : std::vector<Case>{
           {"GIT STATUS", "git status"},
           {"ÜBER", "über"},
           {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // final sigma at word ends
           {"İ", "i\u0307"},                                   // dotted capital I: full mapping
           {"ǅ", "ǆ"},
           {"已经 lower", "已经 lower"},
           {std::string("bad\xFF"), "bad\uFFFD"},
       }) {
    EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
  }
}

SearchFields fields(std::string title, std::string command, std::optional<std::string> notes,
                    std::vector<std::string> tags) {
  return SearchFields{std::move(title), std::move(command), std::move(notes), std::move(tags)};
}

// Keywords may be found in different fields, but each must lie within one. "servicekubectl" is the
// end of the title run into the start of the command, so it would match if an index joined fields
// without a separator. No keywords at all match everything.
TEST(KeywordMatch, EveryKeywordMustOccurInSomeField) {
  const auto entry = fields("Deploy Service", "kubectl apply -f deploy.yaml", "rolls ÜBER-nodes", {"kubernetes", "ops"});
  struct Case { std::vector<std::string> keywords; bool match; };
  for (const auto& c : std::vector<Case>{
           {{"DEPLOY"}, true},
           {{"kubectl", "über"}, true},       // command + notes, capital with diaeresis
           {{"kube"}, true},                  // prefix of a tag name
           {{"deploy", "missing"}, false},
           {{"servicekubectl"}, false},       // never across fields
           {{"opsx"}, false},
           {{}, true},
       }) {
    EXPECT_EQ(snippet_matches_all_keywords(entry, c.keywords), c.match);
    KeywordIndex index({entry});
    EXPECT_EQ(index.find(c.keywords, 50).size(), c.match ? 1u : 0u);
  }
  EXPECT_FALSE(snippet_matches_all_keywords(fields("a", "b", std::nullopt, {}), {"c"}));
}

TEST(KeywordIndex, StopsAtTheLimitInIndexOrder) {
  std::vector<SearchFields> entries;
  // All 60 entries match, so only the limit cuts the result, to positions 0 to 49.
  for (int i = 0; i < 60; ++i) entries.push_back(fields("echo " + std::to_string(i), "echo", std::nullopt, {}));
  KeywordIndex index(entries);
  auto hits = index.find({"echo"}, 50);
  ASSERT_EQ(hits.size(), 50u);
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i], i);
  EXPECT_TRUE(index.find({"echo"}, 0).empty());
}

// Random libraries and random queries: the index answers exactly what the matcher answers.
TEST(KeywordIndex, AgreesWithTheFieldMatcherOnRandomData) {
  // The fixed seed repeats the same number sequence on each run, so a failure can be reproduced
  // with the same build.
  std::mt19937 random(1234);
  // Several words differ only in case, and İ lowers to text that starts with i, so the query i has
  // to find it too.
  const std::vector<std::string> words = {"git", "Git", "log", "ÉCHO", "écho", "ls", "-la", "docker", "ps", "σ", "Σ",
                                          "kube", "ctl", "grep", "x", "İ", "i"};
  auto phrase = [&](int n) {
    std::string text;
    // Half the joins have no space, so kube and ctl can become kubectl and keywords also turn up
    // inside longer words.
    for (int i = 0; i < n; ++i) text += (i ? (random() % 2 ? " " : "") : "") + words[random() % words.size()];
    return text;
  };
  std::vector<SearchFields> entries;
  for (int i = 0; i < 400; ++i) {
    std::vector<std::string> tags;
    // The bound is drawn again at each pass; an entry gets two tags at most.
    for (int t = 0; t < static_cast<int>(random() % 3); ++t) tags.push_back(phrase(1));
    entries.push_back(fields(phrase(2), phrase(3), random() % 2 ? std::optional(phrase(2)) : std::nullopt, tags));
  }
  KeywordIndex index(entries);
  for (int q = 0; q < 300; ++q) {
    std::vector<std::string> keywords;
    for (int k = 0; k < 1 + static_cast<int>(random() % 3); ++k) keywords.push_back(words[random() % words.size()]);
    std::vector<std::size_t> expected;
    // Stops at 50 hits like the index call below, so both vectors can be compared whole, order
    // included.
    for (std::size_t i = 0; i < entries.size() && expected.size() < 50; ++i) {
      if (snippet_matches_all_keywords(entries[i], keywords)) expected.push_back(i);
    }
    EXPECT_EQ(index.find(keywords, 50), expected);
  }
}

}  // namespace
}  // namespace tessary::commands
