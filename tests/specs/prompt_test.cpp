// The prompts as the bytes `claude` receives: the verifier prompt without a language and in German,
// a language code passed through as its own name, and the spec-optimisation prompt.
#include <gtest/gtest.h>

#include "commands/spec_verification/verification_data.hpp"
#include "commands/spec_verification/verification_run.hpp"
#include "support/files.hpp"

namespace tessary::commands::specs {
namespace {

using testing::fixture;
using testing::read_file;

constexpr const char* kSpec = "- Add a login form\n- Tests pass";
constexpr const char* kSummary = "[USER]: add login\n[TOOL]: Edit";

TEST(VerificationPrompt, MatchesTheGoldenBytes) {
  const std::string plain = read_file(fixture("specs/verification_prompt.txt"));
  EXPECT_EQ(build_verification_prompt(kSpec, kSummary, "(no project folder)", std::nullopt), plain);
  EXPECT_EQ(build_verification_prompt(kSpec, kSummary, "(no project folder)", "en"), plain);
  EXPECT_EQ(build_verification_prompt(kSpec, kSummary, "(no project folder)", "de"),
            read_file(fixture("specs/verification_prompt_de.txt")));
}

TEST(VerificationPrompt, NamesTheLanguage) {
  const std::string sentence =
      "IMPORTANT: Write ALL output text (including evidence, summary_title, extras, and spec_item descriptions) in ";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""},
      {"en", ""},
      {"ja", "\n" + sentence + "Japanese (日本語).\n"},
      {"ko", "\n" + sentence + "Korean (한국어).\n"},
      {"es", "\n" + sentence + "Spanish (Español).\n"},
      {"fr", "\n" + sentence + "French (Français).\n"},
      {"zh-TW", "\n" + sentence + "Traditional Chinese (繁體中文).\n"},
      {"zh-CN", "\n" + sentence + "Simplified Chinese (简体中文).\n"},
      {"it", "\n" + sentence + "it.\n"},
      {"EN", "\n" + sentence + "EN.\n"},
      {"zh-tw", "\n" + sentence + "zh-tw.\n"},
  };
  for (const auto& [code, instruction] : cases) EXPECT_EQ(language_instruction(code), instruction) << code.value_or("none");
}

TEST(OptimizationPrompt, EndsTheRulesWithTheLanguageLine) {
  EXPECT_EQ(build_optimization_prompt("make login work", "de"), read_file(fixture("specs/optimization_prompt_de.txt")));
  EXPECT_TRUE(build_optimization_prompt("x", "en").ends_with("no explanation\n\nUser's spec:\nx\n"));
}

}  // namespace
}  // namespace tessary::commands::specs
