// What the verifier is given: the spec, the session's conversation condensed from its Claude Code
// log (user texts and tool names, the newest 120000 bytes of them), and the code changes since the
// spec's start commit, filled into the verifier prompt. Reads only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands::specs {

inline constexpr std::size_t kUserTextChars = 2000;
inline constexpr std::size_t kConversationBytes = 120000;

struct VerificationData {
  std::string prompt;
  std::string spec_snapshot;
  std::string conversation_summary;
  std::string git_diff;
  bool git_diff_truncated = false;
  bool conversation_truncated = false;
};

struct ConversationSummary {
  std::string text;
  bool truncated = false;  // older entries were dropped to stay within kConversationBytes
};

// Condenses a session log that was already accepted as one (resolve_session_locator). The log is
// streamed; damaged, non-UTF-8 and unknown lines are skipped.
Result<ConversationSummary> build_conversation_summary(const std::filesystem::path& log);

// "" for no language or "en", else the instruction naming the language to write in.
std::string language_instruction(const std::optional<std::string>& language);

std::string build_verification_prompt(std::string_view spec, std::string_view summary, std::string_view code_changes,
                                      const std::optional<std::string>& language);

// Reads the spec, checks and condenses the session log inside <claude_base>/projects, collects the
// code changes (of `project_path`, else the spec's project) and builds the prompt.
Result<VerificationData> collect_verification_data(const std::string& spec_id, const std::string& session_file,
                                                   const std::optional<std::string>& project_path,
                                                   const std::optional<std::string>& language,
                                                   const std::filesystem::path& claude_base);

}  // namespace tessary::commands::specs

namespace tessary::models {
template <>
struct RecordTraits<commands::specs::VerificationData> {
  using D = commands::specs::VerificationData;
  static constexpr std::string_view name = "VerificationData";
  static constexpr auto fields() {
    return std::make_tuple(field("prompt", &D::prompt), field("specSnapshot", &D::spec_snapshot),
                           field("conversationSummary", &D::conversation_summary), field("gitDiff", &D::git_diff),
                           field("gitDiffTruncated", &D::git_diff_truncated),
                           field("conversationTruncated", &D::conversation_truncated));
  }
};
}  // namespace tessary::models
