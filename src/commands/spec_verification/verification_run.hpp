// Hands a prompt to Claude Code's `claude` in print mode: the verifier prompt, whose fenced JSON
// verdict is stored as a verification (and names an untitled spec), or a rough spec to rewrite.
// The prompt reaches `claude` as its standard input through a private, already unlinked file;
// `claude` is found through the user's login shell or a few fixed places and runs with the login
// shell's PATH, for at most ten minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands::specs {

inline constexpr std::chrono::milliseconds kClaudeTimeLimit{600'000};
inline constexpr std::chrono::milliseconds kShellProbeTimeLimit{10'000};
inline constexpr std::string_view kClaudeNotFound =
    "Could not find 'claude' CLI. Please ensure it is installed and available in your PATH.";

struct VerificationResult {
  std::string verification_id;
  std::optional<std::int32_t> overall_score;
  std::string result_json;
  std::string raw_output;
};

// A failed run's reason: its standard error, or when that is empty the last lines of its standard
// output, at most kFailureOutputLimit bytes, with secrets replaced by kRedacted.
inline constexpr std::size_t kFailureOutputLimit = 500;
inline constexpr std::string_view kRedacted = "[REDACTED]";
std::string failure_reason(std::string_view err, std::string_view out);

// Shortens the limit on `claude` runs (nothing: back to kClaudeTimeLimit).
void use_claude_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// SHELL, else the account's shell, else "sh".
std::string login_shell();
// The login shell's answer to "which claude" when that names an existing entry, else the first
// fixed place that exists, else kClaudeNotFound.
Result<std::string> resolve_claude_binary();
// The login shell's PATH, or nothing.
std::optional<std::string> resolve_shell_path();

// "result" of the JSON answer when it is a text, else the answer unchanged.
std::string extract_result_text(std::string_view output);
// The trimmed content of the first ```json fence when it is one JSON value.
std::optional<std::string> extract_verification_json(std::string_view text);

std::string build_optimization_prompt(std::string_view content, const std::optional<std::string>& language);

Result<VerificationResult> run_verification(const std::string& spec_id, const std::string& session_id,
                                            const std::string& prompt);
Result<std::string> optimize_spec(const std::string& content, const std::optional<std::string>& language);

}  // namespace tessary::commands::specs

namespace tessary::models {
template <>
struct RecordTraits<commands::specs::VerificationResult> {
  using R = commands::specs::VerificationResult;
  static constexpr std::string_view name = "VerificationResult";
  static constexpr auto fields() {
    return std::make_tuple(field("verificationId", &R::verification_id), field("overallScore", &R::overall_score),
                           field("resultJson", &R::result_json), field("rawOutput", &R::raw_output));
  }
};
}  // namespace tessary::models
