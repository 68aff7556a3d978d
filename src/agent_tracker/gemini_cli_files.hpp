// Reading Gemini CLI's history files: what the chat forms, the legacy "logs.json", the listing
// and the detail share. Internal to the Gemini CLI reader.
#pragma once

#include <fcntl.h>
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tracker/gemini_cli.hpp"
#include "agent_tracker/gemini_cli_entries.hpp"
#include "agent_tracker/json_prune.hpp"
#include "agent_tracker/line_reader.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "common/file_text.hpp"

namespace tessary::agent_tracker::gemini_cli::detail {

inline constexpr std::size_t kPromptChars = 200;
inline constexpr std::size_t kSummaryChars = 80;
inline constexpr std::string_view kDefaultModel = "gemini";
inline constexpr std::string_view kLegacyFile = "logs.json";

// What a summary keeps of a session while its messages go by: token totals, the time span, the
// message count and the first and last prompts (user messages not starting with '/'), each kept
// to one character more than a summary shows.
class SessionTally {
 public:
  void add(bool from_user, std::optional<std::string_view> content, std::uint64_t input, std::uint64_t output,
           std::uint64_t cached, std::optional<std::int64_t> timestamp) {
    input_ = add_tokens(input_, input);
    output_ = add_tokens(output_, output);
    cached_ = add_tokens(cached_, cached);
    if (timestamp) {
      if (!started_ || *timestamp < *started_) started_ = timestamp;
      if (!ended_ || *timestamp > *ended_) ended_ = timestamp;
    }
    ++count_;
    if (from_user && content && !content->starts_with('/')) {
      const std::string_view head = first_chars(*content, kPromptChars + 1);
      if (!first_) first_ = std::string(head);
      last_.assign(head);
    }
  }

  // Fills the totals, times, count, prompts and summary (`summary`, else the first prompt's head).
  void fill(AgentSessionInfo& info, const std::optional<std::string>& summary) const {
    info.total_input_tokens = input_;
    info.total_output_tokens = output_;
    info.total_cache_read_tokens = cached_;
    info.started_at = started_;
    info.ended_at = ended_;
    info.message_count = static_cast<std::uint32_t>(count_);
    if (first_) {
      info.first_prompt = truncate_chars(*first_, kPromptChars);
      info.last_prompt = truncate_chars(last_, kPromptChars);
    }
    if (summary) {
      info.summary = summary;
    } else if (info.first_prompt) {
      info.summary = truncate_chars(*info.first_prompt, kSummaryChars);
    }
  }

 private:
  std::uint64_t input_ = 0;
  std::uint64_t output_ = 0;
  std::uint64_t cached_ = 0;
  std::optional<std::int64_t> started_;
  std::optional<std::int64_t> ended_;
  std::size_t count_ = 0;
  std::optional<std::string> first_;
  std::string last_;
};

// What reading chat files needs, kept from file to file by each thread of a listing: the JSON
// parser and a buffer for whole files, both grown to the largest file read.
struct ChatReader {
  simdjson::dom::parser parser;
  detail::MessageParts parts = detail::MessageParts::kAll;
  bool pruned = false;       // parse a listing's pruned copy of each document where one is made
  std::string pruned_text;   // that copy, followed by the parser's padding
  std::size_t prune_from = 0;  // with `pruned`, a document shorter than this is parsed whole
  std::size_t piece_bytes = 0;  // with `pruned`, legacy files are read through a window of this size (0: whole)
  ReadBuffer buffer;
  std::size_t capacity = 0;  // bytes usable before the parser's padding
  // Where files are opened from: a listing opens its files relative to the open "tmp" folder
  // (the first `root_length` bytes of their paths), saving the kernel the long path walks.
  int root = AT_FDCWD;
  std::size_t root_length = 0;
  std::optional<FileStamp> stamp;  // of the file last opened, from its own status
  std::vector<NormalizedMessage> spare_messages;  // room of the last chat's messages, for the next

  // An empty chat whose messages reuse the room of the last one's.
  ParsedSession fresh_session() {
    ParsedSession session;
    session.messages = std::move(spare_messages);
    session.messages.clear();
    return session;
  }

  int open_file(const std::filesystem::path& path) const {
    return ::openat(root, path.c_str() + (root == AT_FDCWD ? 0 : root_length), O_RDONLY | O_CLOEXEC);
  }
  std::optional<FileStamp> stamp_path(const std::string& path) const {
    return stamp_file_at(root, path.c_str() + (root == AT_FDCWD ? 0 : root_length));
  }

  // Room for `size` bytes followed by the parser's padding (zeroed), keeping the first `kept`
  // bytes. Grown without filling, as every byte up to `size` is about to be written.
  char* room_for(std::size_t size, std::size_t kept) {
    if (!buffer || size > capacity) {
      const std::size_t grown = std::max(size, capacity * 2);
      ReadBuffer larger = make_read_buffer(grown + simdjson::SIMDJSON_PADDING);
      if (kept > 0) std::memcpy(larger.get(), buffer.get(), kept);
      buffer = std::move(larger);
      capacity = grown;
    }
    std::memset(buffer.get() + size, 0, simdjson::SIMDJSON_PADDING);
    return buffer.get();
  }
};

// The whole file, in the reader's buffer followed by the parser's padding.
Result<std::string_view> read_whole(ChatReader& reader, const std::filesystem::path& path);
Result<simdjson::dom::element> parse_whole(ChatReader& reader, const std::filesystem::path& path, std::string_view text);
// A whole JSON file read and parsed; the document lives in the reader.
Result<simdjson::dom::element> load_json(ChatReader& reader, const std::filesystem::path& path);

// What a listing reads of each form (see json_prune.hpp): "type" and "role" come first, as
// `could_be_user` looks at them; an entry's text only when it may be the user's.
bool could_be_user(std::span<const std::string_view> raw);

namespace shapes {
using json_prune::Member;
using json_prune::Shape;
// A prompt is shown cut to kPromptChars characters: one more tells that it was cut.
inline constexpr Shape kPrompt{.text_chars = kPromptChars + 1};
inline constexpr Member kText[] = {{"text", &kPrompt}};
inline constexpr Shape kContentPart{kText};
inline constexpr Shape kContent{.members = kText, .elements = &kContentPart, .text_chars = kPromptChars + 1};
inline constexpr Member kTokenCounts[] = {{"input"}, {"output"}, {"cached"}};
inline constexpr Shape kTokens{kTokenCounts};
inline constexpr Member kEntry[] = {{"type"},   {"role"},           {"id"},  {"model"}, {"timestamp"}, {"tokens", &kTokens},
                             {"content", &kContent, true}, {"message", &kPrompt, true}};
inline constexpr Shape kMessage{kEntry, nullptr, could_be_user};
inline constexpr Shape kMessages{{}, &kMessage};
inline constexpr Member kChatObject[] = {{"kind"}, {"summary"}, {"sessionId"}, {"messages", &kMessages}};
inline constexpr Shape kChat{kChatObject};
inline constexpr Member kSummary[] = {{"summary"}};
inline constexpr Shape kEdit{kSummary};
inline constexpr Member kChatLine[] = {{"type"},      {"role"},         {"id"},        {"model"},  {"timestamp"},
                                {"tokens", &kTokens},            {"content", &kContent, true},
                                {"message", &kPrompt, true},     {"$rewindTo"}, {"$set", &kEdit},
                                {"sessionId"}, {"kind"},         {"summary"}};
inline constexpr Shape kLine{kChatLine, nullptr, could_be_user};
inline constexpr Member kLegacyEntry[] = {{"type"}, {"role"}, {"sessionId"}, {"timestamp"}, {"message", &kPrompt, true}};
inline constexpr Shape kLegacyMessage{kLegacyEntry, nullptr, could_be_user};
inline constexpr Shape kLegacyLog{{}, &kLegacyMessage};
}  // namespace shapes


// The document a listing parses: the reader's pruned copy of `text` when one is made, else `text`.
std::string_view listing_text(ChatReader& reader, std::string_view text, const json_prune::Shape& shape);

// A chat file of the object form, of the lines form, or of either (by extension, else by its
// first character).
Result<std::optional<ParsedSession>> read_object_chat(ChatReader& reader, const std::filesystem::path& path);
Result<std::optional<ParsedSession>> read_lines_chat(ChatReader& reader, const std::filesystem::path& path);
Result<std::optional<ParsedSession>> read_chat(ChatReader& reader, const std::filesystem::path& path);
// The listing's summary of a chat file; its messages' room goes back to the reader.
Result<std::optional<AgentSessionInfo>> chat_info(ChatReader& reader, const std::filesystem::path& path,
                                                  const std::optional<std::string>& project_path,
                                                  const std::optional<std::string>& project_name);

// One element of a legacy "logs.json" as a message, with its session id (`fallback_id` when it has none).
NormalizedMessage legacy_message(simdjson::dom::element value, const std::string& fallback_id, std::string& session_id);
ParsedSession legacy_session(std::string id, const std::filesystem::path& path);
// The sessions of a legacy file in the listing, grouped by session id in order of first
// appearance, without their project.
Result<std::vector<AgentSessionInfo>> read_legacy(ChatReader& reader, const std::filesystem::path& path,
                                                  const std::string& project_key);

inline std::optional<std::string> mapped_path(const ProjectMapping& mapping, const std::string& key) {
  const auto found = mapping.find(key);
  if (found == mapping.end()) return std::nullopt;
  return found->second;
}

// Newest activity first; none last.
inline bool by_activity(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (!b) return a.has_value();
  return a && *a > *b;
}

}  // namespace tessary::agent_tracker::gemini_cli::detail
