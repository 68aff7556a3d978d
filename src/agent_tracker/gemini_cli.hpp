// The Gemini CLI reader: per-project chat files under <home>/.gemini/tmp/<project key>/chats (a
// whole-file JSON object or JSON lines; a folder inside "chats" holds subagent chats) and the
// older per-project "logs.json", with project keys mapped to paths by <home>/.gemini/projects.json.
// Lists chats with tokens and prompts, the projects that have any, and one chat's messages. Prices
// nothing (Gemini sessions cost 0 here). Only reads; never writes Gemini CLI's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent_tracker/agent_log_parser.hpp"
#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::gemini_cli {

inline constexpr std::string_view kAgentType = "gemini-cli";

// <home>/.gemini
std::filesystem::path default_base_path();

// Project key to project path, from <base>/projects.json (a text value, or an object's "path");
// empty when the file is missing or not a JSON object.
using ProjectMapping = std::unordered_map<std::string, std::string>;
ProjectMapping load_project_mapping(const std::filesystem::path& base);

// One message as read from any chat form.
struct NormalizedMessage {
  std::optional<std::int64_t> timestamp;  // milliseconds since the epoch
  std::string role;                       // "user", "assistant", "tool" or "system"
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::string> content;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cached_tokens = 0;
};

// One chat as read.
struct ParsedSession {
  std::string session_id;
  std::string file_path;
  std::vector<NormalizedMessage> messages;
  std::string model;  // of the first message naming one, else "gemini"
  std::optional<std::string> summary;
  bool is_subagent = false;
};

// The role word of a role text written in a chat.
std::string_view normalize_role(std::string_view role);

// A chat file in whichever form it is written (by extension, else by its first character);
// nothing when it holds no message.
Result<std::optional<ParsedSession>> read_chat_file(const std::filesystem::path& path);
Result<std::optional<ParsedSession>> parse_chat_json_object(const std::filesystem::path& path);
Result<std::optional<ParsedSession>> parse_chat_jsonl(const std::filesystem::path& path);

// The listing's summary of a chat file; nothing when it holds no message.
Result<std::optional<AgentSessionInfo>> parse_chat_file(const std::filesystem::path& path,
                                                        const std::optional<std::string>& project_path,
                                                        const std::optional<std::string>& project_name);

AgentSessionInfo build_session_info(const ParsedSession& session, const std::optional<std::string>& project_path,
                                    const std::optional<std::string>& project_name);
AgentSessionDetail build_session_detail(const ParsedSession& session, const std::optional<std::string>& project_path,
                                        const std::optional<std::string>& project_name);

// Every chat of every project folder (a project's "logs.json" only when its chats gave nothing),
// newest activity first (stable). With a filter, only folders whose mapped path contains it.
Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const std::filesystem::path& base,
                                                               std::optional<std::string_view> project_filter);

// One chat file, or a whole "logs.json" as one session, with its messages; projects are looked
// up in the mapping of `base`.
Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& base,
                                                const std::filesystem::path& session_file);

// Mapped projects with their counts of history files and latest file time, latest first. Reads
// only folder listings and file times; never fails.
std::vector<TrackedProject> get_tracked_projects_impl(const std::filesystem::path& base);

// A session locator handed back by a page, checked before anything reads it: it must resolve
// (symlinks followed) to a regular file under <base>/tmp that is a chat file (inside a project's
// "chats" folder or one folder below it) or a project's "logs.json". Returns the resolved path.
Result<std::filesystem::path> resolve_session_locator(const std::filesystem::path& base, std::string_view locator);

// The reader behind the common interface.
class GeminiCliParser final : public AgentLogParser {
 public:
  std::string_view agent_type() const override { return kAgentType; }
  std::filesystem::path default_base_path() const override { return gemini_cli::default_base_path(); }
  Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(
      const std::filesystem::path& base, std::optional<std::string_view> project_filter) const override {
    return gemini_cli::detect_sessions_filtered(base, project_filter);
  }
  Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path& base) const override {
    return get_tracked_projects_impl(base);
  }
  std::vector<TrackedProject> get_tracked_projects_impl(const std::filesystem::path& base) const {
    return gemini_cli::get_tracked_projects_impl(base);
  }
  Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& base,
                                                  const std::filesystem::path& session_file) const {
    return gemini_cli::parse_session_detail(base, session_file);
  }
  Result<std::filesystem::path> resolve_session_locator(const std::filesystem::path& base,
                                                        std::string_view locator) const {
    return gemini_cli::resolve_session_locator(base, locator);
  }
};

}  // namespace tessary::agent_tracker::gemini_cli
