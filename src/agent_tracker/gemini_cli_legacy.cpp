// The legacy per-project "logs.json" of Gemini CLI: one array of entries of many sessions, read
// whole for a detail and through a bounded window for a listing.
#include "agent_tracker/gemini_cli_files.hpp"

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
#include "agent_tracker/json_lines.hpp"
#include "agent_tracker/json_members.hpp"
#include "agent_tracker/json_prune.hpp"
#include "agent_tracker/parallel.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "common/file_text.hpp"
#include "common/unique_fd.hpp"

namespace tessary::agent_tracker::gemini_cli::detail {

namespace fs = std::filesystem;
using json_members::element;
using json_members::object;
using json_members::text_member;

namespace {

// What a listing takes of one element of a legacy "logs.json"; views into the parsed document.
struct LegacyEntry {
  std::string_view session_id;  // `fallback_id` when it names none
  std::string_view role;        // normalized
  std::optional<std::string_view> content;
  std::optional<std::int64_t> timestamp;
};

LegacyEntry legacy_entry(element value, std::string_view fallback_id) {
  LegacyEntry out{fallback_id, normalize_role("user"), std::nullopt, std::nullopt};
  object entry;
  if (value.get_object().get(entry) != simdjson::SUCCESS) return out;
  if (const auto id = text_member(entry, "sessionId")) out.session_id = *id;
  auto role = text_member(entry, "type");
  if (!role) role = text_member(entry, "role");
  out.role = normalize_role(role.value_or("user"));
  out.content = text_member(entry, "message");
  out.timestamp = detail::extract_timestamp(entry);
  return out;
}

}  // namespace

// One element of a legacy "logs.json" as a message, with its session id (`fallback_id` when it has none).
NormalizedMessage legacy_message(element value, const std::string& fallback_id, std::string& session_id) {
  const LegacyEntry entry = legacy_entry(value, fallback_id);
  session_id = std::string(entry.session_id);
  NormalizedMessage message;
  message.role = std::string(entry.role);
  if (entry.content) message.content = std::string(*entry.content);
  message.timestamp = entry.timestamp;
  return message;
}

ParsedSession legacy_session(std::string id, const fs::path& path) {
  ParsedSession session;
  session.session_id = std::move(id);
  session.file_path = path_text(path);
  session.model = std::string(kDefaultModel);
  return session;
}

namespace {

// The listing's sessions of a legacy file read through a window of `piece_bytes` (grown only for
// an element larger than it): each piece's elements are pruned, parsed together and added to
// their session's tally, so memory stays bounded whatever the file's size. Nothing when the file
// cannot be read this way (a read error, a document the pruning pass declines, or a root that is
// not an array); the caller then reads it whole, which gives the answer or the error.
std::optional<std::vector<AgentSessionInfo>> read_legacy_in_pieces(ChatReader& reader, const fs::path& path,
                                                                   const std::string& project_key,
                                                                   std::size_t piece_bytes) {
  const UniqueFd fd(reader.open_file(path));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return std::nullopt;
  reader.stamp = stamp_of(info);
  // Read as a whole read would: the size the file had when opened, or less if it ends sooner.
  std::size_t unread = static_cast<std::size_t>(info.st_size);
  struct Group {
    std::string id;
    SessionTally tally;
  };
  std::vector<Group> groups;
  json_prune::ArrayPieces pieces(shapes::kLegacyMessage);
  std::string& batch = reader.pruned_text;
  std::size_t window_bytes = std::min(piece_bytes, unread);
  char* window = reader.room_for(window_bytes, 0);
  std::size_t held = 0;  // bytes in the window not yet consumed
  for (;;) {
    if (held == window_bytes) {
      window_bytes *= 2;
      window = reader.room_for(window_bytes, held);
    }
    const std::size_t wanted = std::min(window_bytes - held, unread);
    ssize_t got = 0;
    do {
      got = ::read(fd.get(), window + held, wanted);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    held += static_cast<std::size_t>(got);
    unread -= static_cast<std::size_t>(got);
    const bool last = unread == 0 || got == 0;
    std::memset(window + held, 0, simdjson::SIMDJSON_PADDING);
    batch.assign(1, '[');
    std::size_t consumed = 0;
    const auto status = pieces.feed(std::string_view(window, held), last, consumed, batch);
    if (status == json_prune::ArrayPieces::Status::kDeclined) return std::nullopt;
    if (batch.size() > 1) {
      batch.back() = ']';
      const std::size_t size = batch.size();
      batch.append(simdjson::SIMDJSON_PADDING, '\0');
      simdjson::dom::array entries;
      reserve_parser(reader.parser, size);
      if (reader.parser.parse(batch.data(), size, false).get_array().get(entries) != simdjson::SUCCESS) {
        return std::nullopt;
      }
      for (element value : entries) {
        const LegacyEntry entry = legacy_entry(value, project_key);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == entry.session_id; });
        if (group == groups.end()) group = groups.insert(groups.end(), Group{std::string(entry.session_id), {}});
        group->tally.add(entry.role == "user", entry.content, 0, 0, 0, entry.timestamp);
      }
    }
    if (status == json_prune::ArrayPieces::Status::kDone) break;
    std::memmove(window, window + consumed, held - consumed);
    held -= consumed;
  }
  std::vector<AgentSessionInfo> sessions;
  sessions.reserve(groups.size());
  const std::string file = path_text(path);
  for (const Group& group : groups) {
    AgentSessionInfo& session = sessions.emplace_back();
    session.id = group.id;
    session.agent_type = std::string(kAgentType);
    session.session_file = file;
    session.model_name = std::string(kDefaultModel);
    group.tally.fill(session, std::nullopt);
  }
  return sessions;
}

}  // namespace

// The sessions of a legacy file in the listing, grouped by session id in order of first
// appearance, without their project.
Result<std::vector<AgentSessionInfo>> read_legacy(ChatReader& reader, const fs::path& path,
                                                  const std::string& project_key) {
  if (reader.pruned && reader.piece_bytes > 0) {
    if (auto sessions = read_legacy_in_pieces(reader, path, project_key, reader.piece_bytes)) return std::move(*sessions);
    reader.stamp.reset();
  }
  auto text = read_whole(reader, path);
  if (!text) return fail(text.error());
  auto document = parse_whole(reader, path, listing_text(reader, *text, shapes::kLegacyLog));
  if (!document) return fail(document.error());
  simdjson::dom::array entries;
  if (document->get_array().get(entries) != simdjson::SUCCESS) return std::vector<AgentSessionInfo>{};
  std::vector<ParsedSession> groups;
  for (element value : entries) {
    std::string id;
    NormalizedMessage message = legacy_message(value, project_key, id);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ParsedSession& s) { return s.session_id == id; });
    if (group == groups.end()) {
      groups.push_back(legacy_session(id, path));
      group = std::prev(groups.end());
    }
    group->messages.push_back(std::move(message));
  }
  std::vector<AgentSessionInfo> sessions;
  sessions.reserve(groups.size());
  for (const ParsedSession& group : groups) sessions.push_back(build_session_info(group, std::nullopt, std::nullopt));
  return sessions;
}

}  // namespace tessary::agent_tracker::gemini_cli::detail
