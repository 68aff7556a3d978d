#include "agent_tracker/gemini_cli.hpp"

namespace tessary::agent_tracker::gemini_cli {

namespace fs = std::filesystem;

fs::path default_base_path() { return home_directory() / ".gemini"; }

ProjectMapping load_project_mapping(const fs::path&) { return {}; }

std::string_view normalize_role(std::string_view) { return "user"; }

Result<std::optional<ParsedSession>> read_chat_file(const fs::path&) { return fail("Gemini CLI chats are not read yet"); }
Result<std::optional<ParsedSession>> parse_chat_json_object(const fs::path&) {
  return fail("Gemini CLI chats are not read yet");
}
Result<std::optional<ParsedSession>> parse_chat_jsonl(const fs::path&) { return fail("Gemini CLI chats are not read yet"); }

Result<std::optional<AgentSessionInfo>> parse_chat_file(const fs::path&, const std::optional<std::string>&,
                                                        const std::optional<std::string>&) {
  return fail("Gemini CLI chats are not read yet");
}

AgentSessionInfo build_session_info(const ParsedSession&, const std::optional<std::string>&,
                                    const std::optional<std::string>&) {
  return {};
}
AgentSessionDetail build_session_detail(const ParsedSession&, const std::optional<std::string>&,
                                        const std::optional<std::string>&) {
  return {};
}

Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const fs::path&, std::optional<std::string_view>) {
  return fail("Gemini CLI chats are not read yet");
}

Result<AgentSessionDetail> parse_session_detail(const fs::path&, const fs::path&) {
  return fail("Gemini CLI chats are not read yet");
}

std::vector<TrackedProject> get_tracked_projects_impl(const fs::path&) { return {}; }

Result<fs::path> resolve_session_locator(const fs::path&, std::string_view locator) {
  return fail("Not a Gemini CLI session: " + std::string(locator));
}

}  // namespace tessary::agent_tracker::gemini_cli
