// The OpenCode reader: sessions and messages of OpenCode's SQLite database
// <home>/.local/share/opencode/opencode.db, whose table and column names differ between OpenCode
// versions and are probed on every call. Lists sessions with the tokens and cost OpenCode
// stored, and gives one session's messages. Opens the file read-only and never writes it.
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
#include "common/sqlite.hpp"

namespace tessary::agent_tracker::opencode {

inline constexpr std::string_view kAgentType = "opencode";
inline constexpr std::string_view kSessionLocatorPrefix = "opencode://";

// <home>/.local/share/opencode
std::filesystem::path default_base_path();

// Every session, most recently inserted first; with a filter, only sessions whose title contains
// it. No database file, or no session table: an empty list.
Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const std::filesystem::path& base,
                                                               std::optional<std::string_view> project_filter);

// One session with its messages, oldest first; its totals are the session row's.
Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& base, std::string_view session_id);

// Session id to one model its messages name. Built for some 100,000 sessions naming a handful of
// models: the ids lie in one block of text, each model is kept once, and an open-addressing
// table of entry numbers finds them.
class SessionModels {
 public:
  // A later model for the same id replaces the earlier one.
  void add(std::string_view session_id, std::string_view model);
  std::optional<std::string_view> find(std::string_view session_id) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::size_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t model = 0;
  };
  std::string_view id_of(const Entry& entry) const { return std::string_view(ids_).substr(entry.offset, entry.length); }
  std::uint32_t* slot_for(std::string_view session_id);
  void grow();

  std::string ids_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry number + 1; 0 is empty
  // Hashes a model name given as text or view alike, so a lookup builds no string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<std::string> models_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> model_numbers_;
};

// The models of the sessions from one grouped query; empty when it cannot run.
SessionModels get_session_models(sqlite::Database& db);

// Milliseconds since the epoch of a stored time: a decimal integer (seconds below 10^10, else
// milliseconds), an RFC 3339 date-time, or "YYYY-MM-DD HH:MM:SS" in UTC; nothing otherwise.
std::optional<std::int64_t> parse_opencode_timestamp(std::optional<std::string_view> value);

// The reader behind the common interface.
class OpenCodeParser final : public AgentLogParser {
 public:
  std::string_view agent_type() const override { return kAgentType; }
  std::filesystem::path default_base_path() const override { return opencode::default_base_path(); }
  Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(
      const std::filesystem::path& base, std::optional<std::string_view> project_filter) const override {
    return opencode::detect_sessions_filtered(base, project_filter);
  }
  // OpenCode's database records no working directory, so it contributes no projects.
  Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path&) const override {
    return std::vector<TrackedProject>{};
  }
  Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& base,
                                                  std::string_view session_id) const {
    return opencode::parse_session_detail(base, session_id);
  }
};

}  // namespace tessary::agent_tracker::opencode
