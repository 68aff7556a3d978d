// Gemini CLI history: the project mapping, one chat's detail (or a legacy file's), the projects
// with history and the check of a session's locator. The chat forms, the legacy file and the
// listing are read in gemini_cli_chat_files, gemini_cli_legacy and gemini_cli_listing.
#include "agent_tracker/gemini_cli.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>

#include "agent_tracker/folders.hpp"
#include "agent_tracker/gemini_cli_entries.hpp"
#include "agent_tracker/gemini_cli_files.hpp"
#include "agent_tracker/json_lines.hpp"
#include "agent_tracker/json_members.hpp"
#include "agent_tracker/json_prune.hpp"
#include "agent_tracker/parallel.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "common/file_text.hpp"
#include "common/unique_fd.hpp"

namespace tessary::agent_tracker::gemini_cli {

namespace fs = std::filesystem;
using json_members::element;
using json_members::object;
using json_members::text_member;
using namespace detail;

namespace {

// Applies to the message texts of a detail only; build_session_info gets them uncut.
constexpr std::size_t kContentChars = 200;

// The error code overload makes an entry that vanished or cannot be examined count as no folder
// instead of throwing. is_regular_file below does the same.
bool is_directory(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error);
}

bool is_regular_file(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error);
}

// Nothing when stat fails, and 0 for times before 1970. A time of 12 s and 345678901 ns gives
// 12345.
std::optional<std::int64_t> modified_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The project key of a chat file: the folder above "chats" (a subagent chat lies one folder deeper).
std::optional<std::string> chat_project_key(const fs::path& chat) {
  const fs::path parent = chat.parent_path();
  fs::path project = parent.parent_path();
  // For k/chats/a.json the parent is "chats" and the key is k. For k/chats/s/b.json the parent is
  // s and the folder above it is "chats", so one more step up reaches k. Testing the parent first
  // keeps a project folder that is itself named "chats" from being stepped over.
  if (parent.filename() != "chats" && project.filename() == "chats") project = project.parent_path();
  if (project.filename().empty()) return std::nullopt;
  return path_text(project.filename());
}

}  // namespace

fs::path default_base_path() { return home_directory() / ".gemini"; }

ProjectMapping load_project_mapping(const fs::path& base) {
  ProjectMapping mapping;
  // A folder-to-project map of a few kilobytes; a FIFO or a huge file in its place is not read.
  auto text = read_regular_file(base / "projects.json", 16 << 20);
  // A missing, unreadable or malformed file gives an empty mapping and no error, so a session's
  // detail can still be built.
  if (!text) return mapping;
  simdjson::dom::parser parser;
  object projects;
  if (parser.parse(*text).get_object().get(projects) != simdjson::SUCCESS) return mapping;
  // An entry may be written "k": "/p" or "k": {"path": "/p"}; both map k to /p, and other values
  // are skipped. If a key is repeated, the last usable entry wins.
  for (auto [key, value] : projects) {
    std::string_view path;
    object entry;
    if (value.get_string().get(path) == simdjson::SUCCESS) {
      mapping.insert_or_assign(std::string(key), std::string(path));
    } else if (value.get_object().get(entry) == simdjson::SUCCESS) {
      if (const auto inner = text_member(entry, "path")) mapping.insert_or_assign(std::string(key), std::string(*inner));
    }
  }
  return mapping;
}

// This function and the next three make a ChatReader for a single call and leave the work to the
// function that takes one.
Result<std::optional<ParsedSession>> parse_chat_json_object(const fs::path& path) {
  ChatReader reader;
  return read_object_chat(reader, path);
}

Result<std::optional<ParsedSession>> parse_chat_jsonl(const fs::path& path) {
  ChatReader reader;
  return read_lines_chat(reader, path);
}

Result<std::optional<ParsedSession>> read_chat_file(const fs::path& path) {
  ChatReader reader;
  return read_chat(reader, path);
}

Result<std::optional<AgentSessionInfo>> parse_chat_file(const fs::path& path,
                                                        const std::optional<std::string>& project_path,
                                                        const std::optional<std::string>& project_name) {
  ChatReader reader;
  return chat_info(reader, path, project_path, project_name);
}

// Copies the identity, project and model from the session, and runs the messages through a
// SessionTally in their stored order. The tally is written to the record only after the last
// message, because its figures cover all of them.
AgentSessionInfo build_session_info(const ParsedSession& session, const std::optional<std::string>& project_path,
                                    const std::optional<std::string>& project_name) {
  AgentSessionInfo info;
  info.id = session.session_id;
  info.agent_type = std::string(kAgentType);
  info.session_file = session.file_path;
  info.project_path = project_path;
  info.project_name = project_name;
  info.model_name = session.model;
  SessionTally tally;
  for (const NormalizedMessage& message : session.messages) {
    // Only the exact role "user" is flagged as a user message; any other role is tallied as not
    // from the user.
    tally.add(message.role == "user", message.content, message.input_tokens, message.output_tokens,
              message.cached_tokens, message.timestamp);
  }
  tally.fill(info, session.summary);
  info.is_sidechain = session.is_subagent;
  return info;
}

AgentSessionDetail build_session_detail(const ParsedSession& session, const std::optional<std::string>& project_path,
                                        const std::optional<std::string>& project_name) {
  AgentSessionDetail detail;
  // Built from the full session before any text is cut, so the shortened contents below do not
  // affect it.
  detail.info = build_session_info(session, project_path, project_name);
  detail.messages.reserve(session.messages.size());
  for (const NormalizedMessage& message : session.messages) {
    AgentMessageInfo out;
    out.role = message.role;
    out.model = message.model;
    if (message.content) out.content = truncate_chars(*message.content, kContentChars);
    out.input_tokens = message.input_tokens;
    out.output_tokens = message.output_tokens;
    out.cache_read_tokens = message.cached_tokens;
    out.timestamp = message.timestamp;
    detail.messages.push_back(std::move(out));
  }
  return detail;
}

// Two routes lead to one ParsedSession: the legacy file is an array turned into messages here, any
// other file goes through read_chat. They also find the project key differently, but both end in
// build_session_detail.
Result<AgentSessionDetail> parse_session_detail(const fs::path& base, const fs::path& session_file) {
  const ProjectMapping mapping = load_project_mapping(base);
  auto project_of = [&](const std::optional<std::string>& key) {
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    // The name is derived from the path, so a key without a mapped path leaves both empty, and the
    // detail is still returned.
    if (key) out.first = mapped_path(mapping, *key);
    if (out.first) out.second = path_project_name(*out.first);
    return out;
  };
  if (session_file.filename() == kLegacyFile) {
    const fs::path folder = session_file.parent_path();
    // A bare file name has no folder part to serve as the key, hence the fallback.
    const std::string key = folder.filename().empty() ? std::string("unknown") : path_text(folder.filename());
    ChatReader reader;
    auto document = load_json(reader, session_file);
    if (!document) return fail(document.error());
    simdjson::dom::array entries;
    if (document->get_array().get(entries) != simdjson::SUCCESS) return fail("Expected JSON array");
    ParsedSession session = legacy_session(key, session_file);
    // Every entry of the array becomes a message of this one session.
    for (element value : entries) {
      std::string ignored;
      session.messages.push_back(legacy_message(value, key, ignored));
    }
    const auto [path, name] = project_of(key);
    return build_session_detail(session, path, name);
  }
  ChatReader reader;
  auto chat = read_chat(reader, session_file);
  if (!chat) return fail(chat.error());
  // read_chat can succeed without a chat. A detail needs a session, so that outcome is turned into
  // a failure.
  if (!*chat) return fail("Empty Gemini chat file: " + path_text(session_file));
  const auto [path, name] = project_of(chat_project_key(session_file));
  return build_session_detail(**chat, path, name);
}

// Counts chat files without opening them, so a file counts whatever it contains. A "tmp" folder
// that cannot be listed gives no projects rather than an error.
std::vector<TrackedProject> get_tracked_projects_impl(const fs::path& base) {
  const fs::path tmp = base / "tmp";
  auto listed = list_subfolders(tmp);
  if (!listed) return {};
  const ProjectMapping mapping = load_project_mapping(base);
  std::vector<TrackedProject> projects;
  // Holds positions in projects rather than pointers, which push_back could invalidate. Two
  // folders mapped to the same path share one entry: 3 and 2 files give a count of 5.
  std::map<std::string, std::size_t, std::less<>> by_path;
  for (const fs::path& folder : *listed) {
    const auto path = mapped_path(mapping, path_text(folder.filename()));
    if (!path) continue;
    std::uint32_t count = 0;
    std::optional<std::int64_t> last;
    auto count_file = [&](const fs::path& file) {
      // The file counts even if its time cannot be read; it then just does not affect the last
      // activity.
      ++count;
      const auto time = modified_ms(file);
      if (time && (!last || *time > *last)) last = time;
    };
    for (const fs::directory_entry& chat : folder_entries(folder / "chats")) {
      if (is_regular_file(chat)) {
        count_file(chat.path());
      } else if (is_directory(chat)) {
        // Goes down one level only, matching the subagent chats that chat_project_key recognises.
        for (const fs::directory_entry& inner : folder_entries(chat.path())) {
          if (is_regular_file(inner)) count_file(inner.path());
        }
      }
    }
    std::error_code error;
    // The legacy file counts as one session, and only for a folder without chat files.
    if (count == 0 && fs::exists(folder / kLegacyFile, error)) count_file(folder / kLegacyFile);
    if (count == 0) continue;
    auto [found, added] = by_path.try_emplace(*path, projects.size());
    // Starts with no sessions and no time, because the lines below add this folder's figures for
    // new and known projects alike.
    if (added) projects.push_back(TrackedProject{*path, path_project_name(*path), 0, std::nullopt});
    TrackedProject& project = projects[found->second];
    project.session_count += count;
    if (last && (!project.last_activity || *last > *project.last_activity)) project.last_activity = last;
  }
  std::stable_sort(projects.begin(), projects.end(), [](const TrackedProject& a, const TrackedProject& b) {
    return by_activity(a.last_activity, b.last_activity);
  });
  return projects;
}

// Both paths are made canonical before they are compared, so ".." and symlinks cannot make an
// outside file look inside. Every refusal gives the same text, without telling which check failed.
Result<fs::path> resolve_session_locator(const fs::path& base, std::string_view locator) {
  const std::string refused = "Not a Gemini CLI session: " + std::string(locator);
  std::error_code error;
  const fs::path root = fs::canonical(base / "tmp", error);
  if (error) return fail(refused);
  const fs::path resolved = fs::canonical(fs::path(locator), error);
  // canonical fails for a path that does not exist, so this also refuses missing files, besides
  // folders and special files.
  if (error || !fs::is_regular_file(resolved, error)) return fail(refused);
  const auto parts = parts_below(root, resolved);
  if (!parts) return fail(refused);
  // Accepted shapes below the root are the legacy file directly in a project folder (2 parts),
  // k/chats/a.json (3 parts) and k/chats/s/b.json (4 parts). File extensions are not checked.
  const bool legacy = parts->size() == 2 && (*parts)[1] == kLegacyFile;
  const bool chat = (parts->size() == 3 || parts->size() == 4) && (*parts)[1] == "chats";
  if (!legacy && !chat) return fail(refused);
  return resolved;
}

}  // namespace tessary::agent_tracker::gemini_cli
