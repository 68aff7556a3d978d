// Gemini CLI history: chat files in two forms and the legacy per-project "logs.json", the listing
// over every project folder, one chat's detail, and the projects with history.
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
namespace {

namespace fs = std::filesystem;
using json_members::element;
using json_members::object;
using json_members::object_member;
using json_members::text_member;

constexpr std::size_t kPromptChars = 200;
constexpr std::size_t kSummaryChars = 80;
constexpr std::size_t kContentChars = 200;
constexpr std::string_view kDefaultModel = "gemini";
constexpr std::string_view kLegacyFile = "logs.json";

bool has_member(const object& obj, std::string_view key) {
  element value;
  return obj.at_key(key).get(value) == simdjson::SUCCESS;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A file-system name as text when it is valid UTF-8.
std::optional<std::string> utf8_name(const fs::path& name) {
  if (!simdjson::validate_utf8(name.native())) return std::nullopt;
  return name.native();
}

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

  int open_file(const fs::path& path) const {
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
Result<std::string_view> read_whole(ChatReader& reader, const fs::path& path) {
  auto failed = [&](int code) { return fail("Failed to read " + path_text(path) + ": " + std::strerror(code)); };
  const UniqueFd fd(reader.open_file(path));
  if (!fd.valid()) return failed(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  reader.stamp = stamp_of(info);
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  char* data = reader.room_for(size, 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd.get(), data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (size == 0) {
    // Files of the kernel's own (and pipes) report no size: read them to their end.
    constexpr std::size_t kChunk = 65536;
    for (;;) {
      data = reader.room_for(done + kChunk, done);
      const ssize_t got = ::read(fd.get(), data + done, kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return failed(errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
  }
  return std::string_view(reader.room_for(done, done), done);
}

Result<element> parse_whole(ChatReader& reader, const fs::path& path, std::string_view text) {
  element document;
  reserve_parser(reader.parser, text.size());
  if (const auto code = reader.parser.parse(text.data(), text.size(), false).get(document); code != simdjson::SUCCESS) {
    return fail("Failed to parse " + path_text(path) + ": " + simdjson::error_message(code));
  }
  return document;
}

// A whole JSON file read and parsed; the document lives in the reader.
Result<element> load_json(ChatReader& reader, const fs::path& path) {
  auto text = read_whole(reader, path);
  if (!text) return fail(text.error());
  return parse_whole(reader, path, *text);
}

// What a listing reads of each form (see json_prune.hpp): "type" and "role" come first, as
// `could_be_user` looks at them; an entry's text only when it may be the user's.
bool could_be_user(std::span<const std::string_view> raw) {
  for (const std::string_view value : raw.first(2)) {
    if (value.empty() || value.front() != '"') continue;
    const auto text = json_prune::plain_text(value);
    return !text || normalize_role(*text) == "user";
  }
  return true;
}

namespace shapes {
using json_prune::Member;
using json_prune::Shape;
// A prompt is shown cut to kPromptChars characters: one more tells that it was cut.
constexpr Shape kPrompt{.text_chars = kPromptChars + 1};
constexpr Member kText[] = {{"text", &kPrompt}};
constexpr Shape kContentPart{kText};
constexpr Shape kContent{.members = kText, .elements = &kContentPart, .text_chars = kPromptChars + 1};
constexpr Member kTokenCounts[] = {{"input"}, {"output"}, {"cached"}};
constexpr Shape kTokens{kTokenCounts};
constexpr Member kEntry[] = {{"type"},   {"role"},           {"id"},  {"model"}, {"timestamp"}, {"tokens", &kTokens},
                             {"content", &kContent, true}, {"message", &kPrompt, true}};
constexpr Shape kMessage{kEntry, nullptr, could_be_user};
constexpr Shape kMessages{{}, &kMessage};
constexpr Member kChatObject[] = {{"kind"}, {"summary"}, {"sessionId"}, {"messages", &kMessages}};
constexpr Shape kChat{kChatObject};
constexpr Member kSummary[] = {{"summary"}};
constexpr Shape kEdit{kSummary};
constexpr Member kChatLine[] = {{"type"},      {"role"},         {"id"},        {"model"},  {"timestamp"},
                                {"tokens", &kTokens},            {"content", &kContent, true},
                                {"message", &kPrompt, true},     {"$rewindTo"}, {"$set", &kEdit},
                                {"sessionId"}, {"kind"},         {"summary"}};
constexpr Shape kLine{kChatLine, nullptr, could_be_user};
constexpr Member kLegacyEntry[] = {{"type"}, {"role"}, {"sessionId"}, {"timestamp"}, {"message", &kPrompt, true}};
constexpr Shape kLegacyMessage{kLegacyEntry, nullptr, could_be_user};
constexpr Shape kLegacyLog{{}, &kLegacyMessage};
}  // namespace shapes

// The document a listing parses: the reader's pruned copy of `text` when one is made, else `text`.
std::string_view listing_text(ChatReader& reader, std::string_view text, const json_prune::Shape& shape) {
  if (!reader.pruned || text.size() < reader.prune_from) return text;
  const auto size = json_prune::prune(text, shape, reader.pruned_text, simdjson::SIMDJSON_PADDING);
  return size ? std::string_view(reader.pruned_text.data(), *size) : text;
}

// The id a chat without one takes: its file stem when that is UTF-8, else "unknown".
std::string stem_id(const fs::path& path) { return utf8_name(path.stem()).value_or("unknown"); }

// The chat once its file is read: nothing without messages; else the id (the file stem when the
// chat named none), the path and the model fallback.
std::optional<ParsedSession> finish(ParsedSession session, const fs::path& path, std::optional<std::string> id) {
  if (session.messages.empty()) return std::nullopt;
  session.session_id = id ? std::move(*id) : stem_id(path);
  session.file_path = path_text(path);
  if (session.model.empty()) session.model = std::string(kDefaultModel);
  return session;
}

bool is_subagent_kind(std::string_view kind) { return ascii_lower(kind) == "subagent"; }

// `text` lies in the reader's buffer.
Result<std::optional<ParsedSession>> parse_object_text(ChatReader& reader, const fs::path& path, std::string_view text) {
  auto document = parse_whole(reader, path, listing_text(reader, text, shapes::kChat));
  if (!document) return fail(document.error());
  object chat;
  if (document->get_object().get(chat) != simdjson::SUCCESS) return std::optional<ParsedSession>{};
  ParsedSession session = reader.fresh_session();
  const auto kind = text_member(chat, "kind");
  session.is_subagent = kind && is_subagent_kind(*kind);
  if (const auto summary = text_member(chat, "summary")) session.summary = std::string(*summary);
  simdjson::dom::array messages;
  if (chat.at_key("messages").get_array().get(messages) != simdjson::SUCCESS) return std::optional<ParsedSession>{};
  for (element value : messages) {
    object entry;
    if (value.get_object().get(entry) != simdjson::SUCCESS) continue;
    auto message = detail::message_from_entry(entry, reader.parts);
    if (!message) continue;
    if (session.model.empty() && message->model) session.model = *message->model;
    session.messages.push_back(std::move(*message));
  }
  std::optional<std::string> id;
  if (const auto named = text_member(chat, "sessionId")) id = std::string(*named);
  return finish(std::move(session), path, std::move(id));
}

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

enum class FileKind { kChat, kSubagentChat, kLegacy };

// What each history file said, by path and file stamp. Entries are shared, never changed.
using SharedSessions = std::shared_ptr<const std::vector<AgentSessionInfo>>;

// One file of a project folder and, once read, its sessions (without their project): those
// just read (and their copy for the cache), or those the cache held.
struct HistoryFile {
  std::string path;  // as the system writes it
  FileKind kind = FileKind::kChat;
  std::vector<AgentSessionInfo> sessions;
  SharedSessions cached;
  std::size_t cached_bytes = 0;         // of a copy made for the cache
  std::optional<FileStamp> read_stamp;  // of the version read, when the file was read
  bool has_entry = false;               // the cache held an entry for the path before the read
};

// A project folder of "tmp" and the history files found in it.
struct ProjectFolder {
  fs::path path;
  std::string key;
  std::optional<std::string> project_path;
  std::optional<std::string> project_name;
  std::vector<HistoryFile> files;
};

bool listed_any(const HistoryFile& file) { return !file.sessions.empty() || (file.cached && !file.cached->empty()); }

bool is_directory(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error);
}

bool is_regular_file(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error);
}

std::optional<std::string> mapped_path(const ProjectMapping& mapping, const std::string& key) {
  const auto found = mapping.find(key);
  if (found == mapping.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int64_t> modified_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

bool by_activity(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (!b) return a.has_value();
  return a && *a > *b;
}

// The project key of a chat file: the folder above "chats" (a subagent chat lies one folder deeper).
std::optional<std::string> chat_project_key(const fs::path& chat) {
  const fs::path parent = chat.parent_path();
  fs::path project = parent.parent_path();
  if (parent.filename() != "chats" && project.filename() == "chats") project = project.parent_path();
  if (project.filename().empty()) return std::nullopt;
  return path_text(project.filename());
}

}  // namespace

namespace detail {

std::optional<std::int64_t> extract_timestamp(const object& entry) {
  element value;
  if (entry.at_key("timestamp").get(value) != simdjson::SUCCESS) return std::nullopt;
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return parse_rfc3339_ms(text);
  const auto seconds = json_members::number_member(entry, "timestamp");
  if (!seconds) return std::nullopt;
  const double ms = std::trunc(*seconds * 1000.0);
  constexpr double kLow = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (ms <= kLow) return std::numeric_limits<std::int64_t>::min();
  if (ms >= kHigh) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::optional<NormalizedMessage> message_from_entry(const object& entry, MessageParts parts) {
  std::optional<std::string_view> role = text_member(entry, "type");
  if (!role) role = text_member(entry, "role");
  if (!role || role->empty()) return std::nullopt;
  NormalizedMessage message;
  message.role = std::string(normalize_role(*role));
  if (const auto id = text_member(entry, "id")) message.id = std::string(*id);
  if (const auto model = text_member(entry, "model")) message.model = std::string(*model);
  message.timestamp = extract_timestamp(entry);
  // A listing reads only user messages' text (for the prompts): other texts are not copied, and of
  // a user's text only the characters a prompt shows and one more (which tells it was cut).
  const bool keep_content = parts == MessageParts::kAll || message.role == "user";
  auto kept = [&](std::string_view text) {
    return parts == MessageParts::kAll ? text : first_chars(text, kPromptChars + 1);
  };
  element content;
  if (keep_content && entry.at_key("content").get(content) == simdjson::SUCCESS) {
    std::string_view text;
    simdjson::dom::array pieces;
    object inner;
    if (content.get_string().get(text) == simdjson::SUCCESS) {
      message.content = std::string(kept(text));
    } else if (content.get_array().get(pieces) == simdjson::SUCCESS) {
      std::string gathered;
      for (element part_value : pieces) {
        object part;
        if (part_value.get_object().get(part) != simdjson::SUCCESS) continue;
        const auto part_text = text_member(part, "text");
        if (!part_text) continue;
        if (!gathered.empty()) gathered += '\n';
        gathered += kept(*part_text);
      }
      if (!gathered.empty()) message.content = std::move(gathered);
    } else if (content.get_object().get(inner) == simdjson::SUCCESS) {
      if (const auto inner_text = text_member(inner, "text")) message.content = std::string(kept(*inner_text));
    }
  }
  if (keep_content && !message.content) {
    if (const auto text = text_member(entry, "message")) message.content = std::string(kept(*text));
  }
  if (const auto tokens = object_member(entry, "tokens")) {
    message.input_tokens = json_members::count_member(*tokens, "input");
    message.output_tokens = json_members::count_member(*tokens, "output");
    message.cached_tokens = json_members::count_member(*tokens, "cached");
  }
  return message;
}

}  // namespace detail

fs::path default_base_path() { return home_directory() / ".gemini"; }

ProjectMapping load_project_mapping(const fs::path& base) {
  ProjectMapping mapping;
  // A folder-to-project map of a few kilobytes; a FIFO or a huge file in its place is not read.
  auto text = read_regular_file(base / "projects.json", 16 << 20);
  if (!text) return mapping;
  simdjson::dom::parser parser;
  object projects;
  if (parser.parse(*text).get_object().get(projects) != simdjson::SUCCESS) return mapping;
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

std::string_view normalize_role(std::string_view role) {
  if (role == "user") return "user";
  if (role == "model" || role == "gemini" || role == "assistant") return "assistant";
  if (role == "tool" || role == "function" || role == "tool_call" || role == "tool_response") return "tool";
  if (role == "info" || role == "error") return "system";
  return "user";
}

namespace {

Result<std::optional<ParsedSession>> read_object_chat(ChatReader& reader, const fs::path& path) {
  auto text = read_whole(reader, path);
  if (!text) return fail(text.error());
  return parse_object_text(reader, path, *text);
}

// The file as a line reader takes it: read to its end (a read error ends it, keeping what was
// read; a short read of a regular file is its end), in the reader's buffer followed by the
// parser's padding.
Result<std::string_view> read_to_end(ChatReader& reader, const fs::path& path) {
  const UniqueFd fd(reader.open_file(path));
  if (!fd.valid()) return fail("Failed to open " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  const bool known = ::fstat(fd.get(), &info) == 0;
  if (known) reader.stamp = stamp_of(info);
  const std::size_t expected = known && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  constexpr std::size_t kChunk = 65536;
  // One byte more than the file holds, so its end is seen without growing the buffer.
  char* data = reader.room_for(expected + 1, 0);
  std::size_t done = 0;
  for (;;) {
    if (done == reader.capacity) data = reader.room_for(done + kChunk, done);
    const std::size_t wanted = reader.capacity - done;
    const ssize_t got = ::read(fd.get(), data + done, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
    if (S_ISREG(info.st_mode) && static_cast<std::size_t>(got) < wanted) break;
  }
  return std::string_view(reader.room_for(done, done), done);
}

Result<std::optional<ParsedSession>> read_lines_chat(ChatReader& chat_reader, const fs::path& path) {
  auto contents = read_to_end(chat_reader, path);
  if (!contents) return fail(contents.error());
  const std::string_view data = *contents;
  simdjson::dom::parser& parser = chat_reader.parser;
  ParsedSession session = chat_reader.fresh_session();
  std::optional<std::string> id;
  // Lines end at line feeds; the last one may lack its own. Each is followed by readable bytes.
  for (std::size_t start = 0; start < data.size();) {
    const auto* feed = static_cast<const char*>(std::memchr(data.data() + start, '\n', data.size() - start));
    const std::size_t end = feed != nullptr ? static_cast<std::size_t>(feed - data.data()) : data.size();
    const std::string_view raw = data.substr(start, end - start);
    start = end + 1;
    const std::string_view line = trim_unicode(raw);
    // Only an object can be a message, a header or an edit; the rest is skipped unparsed.
    if (line.empty() || line.front() != '{') continue;
    const std::string_view source = listing_text(chat_reader, line, shapes::kLine);
    element document;
    object record;
    reserve_parser(parser, source.size());
    if (parser.parse(source.data(), source.size(), false).get(document) != simdjson::SUCCESS ||
        document.get_object().get(record) != simdjson::SUCCESS) {
      continue;
    }
    if (const auto target = text_member(record, "$rewindTo")) {
      auto& messages = session.messages;
      const auto found = std::find_if(messages.rbegin(), messages.rend(),
                                      [&](const NormalizedMessage& m) { return m.id == *target; });
      if (found != messages.rend()) messages.erase(found.base(), messages.end());
      continue;
    }
    if (has_member(record, "$set")) {
      if (const auto set = object_member(record, "$set")) {
        if (const auto summary = text_member(*set, "summary")) session.summary = std::string(*summary);
      }
      continue;
    }
    if (has_member(record, "type") || !has_member(record, "sessionId")) {
      auto message = detail::message_from_entry(record, chat_reader.parts);
      if (!message) continue;
      if (session.model.empty() && message->model) session.model = *message->model;
      session.messages.push_back(std::move(*message));
      continue;
    }
    if (!id) {
      if (const auto text = text_member(record, "sessionId")) id = std::string(*text);
    }
    if (const auto kind = text_member(record, "kind")) session.is_subagent = is_subagent_kind(*kind);
    if (const auto summary = text_member(record, "summary")) session.summary = std::string(*summary);
  }
  return finish(std::move(session), path, std::move(id));
}

Result<std::optional<ParsedSession>> read_chat(ChatReader& reader, const fs::path& path) {
  const std::string extension = ascii_lower(utf8_name(path.extension()).value_or(""));
  if (extension == ".json") return read_object_chat(reader, path);
  if (extension == ".jsonl" || extension == ".ndjson") return read_lines_chat(reader, path);
  auto text = read_whole(reader, path);
  if (!text) return fail(text.error());
  const std::string_view body = trim_unicode(*text);
  if (!body.empty() && body.front() == '{') {
    if (text->find("\"messages\"") != std::string_view::npos) return parse_object_text(reader, path, *text);
    return read_lines_chat(reader, path);
  }
  if (!body.empty() && body.front() == '[') return read_lines_chat(reader, path);
  return fail("Unrecognized gemini chat file: " + path_text(path.filename()));
}

Result<std::optional<AgentSessionInfo>> chat_info(ChatReader& reader, const fs::path& path,
                                                  const std::optional<std::string>& project_path,
                                                  const std::optional<std::string>& project_name) {
  auto chat = read_chat(reader, path);
  if (!chat) return fail(chat.error());
  if (!*chat) return std::optional<AgentSessionInfo>{};
  std::optional<AgentSessionInfo> info(build_session_info(**chat, project_path, project_name));
  reader.spare_messages = std::move((*chat)->messages);
  return info;
}

// The sessions of one history file, without their project.
Result<std::vector<AgentSessionInfo>> read_history_file(ChatReader& reader, const HistoryFile& file) {
  const fs::path path(file.path);
  if (file.kind == FileKind::kLegacy) return read_legacy(reader, path, path_text(path.parent_path().filename()));
  auto session = chat_info(reader, path, std::nullopt, std::nullopt);
  if (!session) return fail(session.error());
  std::vector<AgentSessionInfo> sessions;
  if (*session) sessions.push_back(std::move(**session));
  return sessions;
}

void warn_unreadable(const HistoryFile& file, const std::string& reason) {
  const std::string path = to_utf8_lossy(file.path);
  switch (file.kind) {
    case FileKind::kChat:
      spdlog::warn("Gemini chat parse failed ({}): {}", path, reason);
      break;
    case FileKind::kSubagentChat:
      spdlog::warn("Gemini subagent chat parse failed ({}): {}", path, reason);
      break;
    case FileKind::kLegacy:
      spdlog::warn("Gemini legacy logs parse failed ({}): {}", path, reason);
      break;
  }
}

SummaryCache<SharedSessions>& history_cache() {
  static SummaryCache<SharedSessions> cache(16ULL << 20);
  static const bool registered = (register_summary_cache([] { history_cache().clear(); }), true);
  (void)registered;
  return cache;
}

// The sessions a listing takes from one history file: from the cache while the file is
// unchanged, else read (with the stamp of the version read, for the cache). A legacy file that is
// not there gives nothing; a file that cannot be read is logged and gives nothing.
void list_file(ChatReader& reader, HistoryFile& file) {
  auto& cache = history_cache();
  const std::string& key = file.path;
  // A file never listed before is opened straight away; its stamp comes from the open file.
  if (!file.has_entry) {
    count_summary_cache_lookup(false);
  } else {
    if (const auto stamp = reader.stamp_path(file.path)) {
      if (auto cached = cache.find(key, *stamp)) {
        file.cached = std::move(*cached);
        return;
      }
    }
  }
  reader.stamp.reset();
  auto sessions = read_history_file(reader, file);
  if (!sessions) {
    if (file.kind == FileKind::kLegacy && !reader.stamp && !reader.stamp_path(file.path)) return;
    return warn_unreadable(file, sessions.error());
  }
  file.sessions = std::move(*sessions);
  file.read_stamp = reader.stamp;
}

// Fills each file's sessions in parallel and keeps what was read in the cache. Every path lies
// under `root`, the open folder of `root_path`.
void read_history_files(std::span<HistoryFile* const> files, int root, const fs::path& root_path) {
  // Looked up before the workers start, sparing them a lock each.
  for (HistoryFile* file : files) file->has_entry = history_cache().contains(file->path);
  auto work = [&](std::size_t i, ChatReader& reader) {
    reader.parts = detail::MessageParts::kListing;
    reader.pruned = true;
    reader.prune_from = detail::kPruneFromBytes;
    reader.piece_bytes = detail::kLegacyPieceBytes;
    reader.root = root;
    reader.root_length = root_path.native().size() + 1;
    HistoryFile& file = *files[i];
    list_file(reader, file);
    // The copy the cache keeps is made here, in parallel; the listing takes the sessions read.
    if (!file.read_stamp || !summary_caches_enabled()) return;
    file.cached_bytes = sizeof(std::vector<AgentSessionInfo>);
    for (const AgentSessionInfo& session : file.sessions) file.cached_bytes += approximate_bytes(session);
    file.cached = std::make_shared<const std::vector<AgentSessionInfo>>(file.sessions);
  };
  // Legacy files (few, large) start first.
  std::vector<std::uint64_t> sizes(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) sizes[i] = files[i]->kind == FileKind::kLegacy ? 1 : 0;
  run_in_parallel<ChatReader>(sizes, work);
  for (HistoryFile* file : files) {
    if (file->read_stamp && file->cached) history_cache().store(file->path, *file->read_stamp, file->cached, file->cached_bytes);
  }
}

// One entry of a folder, with what it is once symlinks are followed.
struct FolderEntry {
  std::string name;
  bool regular = false;
  bool folder = false;
};

// The entries of the folder `relative` under the open folder `root`, in listing order; none when
// it is not a folder or cannot be listed. The kinds come from the listing itself where it tells.
// Read through a buffer on the stack, rather than one allocated for each folder.
std::vector<FolderEntry> entries_at(int root, const std::string& relative) {
  std::vector<FolderEntry> out;
  const UniqueFd fd(::openat(root, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return out;
  alignas(dirent64) char buffer[16 << 10];
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry& added = out.emplace_back(FolderEntry{std::string(name)});
      if (entry->d_type == DT_REG || entry->d_type == DT_DIR) {
        added.regular = entry->d_type == DT_REG;
        added.folder = entry->d_type == DT_DIR;
        continue;
      }
      struct stat info {};
      if (::fstatat(fd.get(), entry->d_name, &info, 0) != 0) continue;
      added.regular = S_ISREG(info.st_mode);
      added.folder = S_ISDIR(info.st_mode);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<AgentSessionInfo>> detail::listed_sessions(const fs::path& file, bool legacy, bool pruned,
                                                             std::size_t piece_bytes) {
  ChatReader reader;
  reader.parts = MessageParts::kListing;
  reader.pruned = pruned;
  reader.piece_bytes = piece_bytes;
  return read_history_file(reader, HistoryFile{file.native(), legacy ? FileKind::kLegacy : FileKind::kChat, {}});
}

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

Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const fs::path& base,
                                                               std::optional<std::string_view> project_filter) {
  const fs::path tmp = base / "tmp";
  std::error_code error;
  (void)fs::status(tmp, error);
  if (error) return std::vector<AgentSessionInfo>{};
  const ProjectMapping mapping = load_project_mapping(base);
  auto listed = list_subfolders(tmp);
  if (!listed) return fail("Failed to read gemini tmp dir: " + listed.error());
  const UniqueFd tmp_fd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tmp_fd.valid()) return fail("Failed to read gemini tmp dir: " + std::string(std::strerror(errno)));

  std::vector<ProjectFolder> folders;
  for (const fs::path& project : *listed) {
    ProjectFolder folder;
    folder.path = project;
    folder.key = path_text(project.filename());
    folder.project_path = mapped_path(mapping, folder.key);
    if (project_filter && (!folder.project_path || folder.project_path->find(*project_filter) == std::string::npos)) {
      continue;
    }
    if (folder.project_path) folder.project_name = path_project_name(*folder.project_path);
    // Paths are joined as text: every name comes from a folder listing.
    const std::string chats = folder.path.native() + "/chats";
    const std::string chats_below = project.filename().native() + "/chats";
    const std::vector<FolderEntry> entries = entries_at(tmp_fd.get(), chats_below);
    folder.files.reserve(entries.size());
    for (const FolderEntry& chat : entries) {
      if (chat.regular) {
        folder.files.push_back({chats + '/' + chat.name, FileKind::kChat});
      } else if (chat.folder) {
        for (const FolderEntry& inner : entries_at(tmp_fd.get(), chats_below + "/" + chat.name)) {
          folder.files.push_back({chats + '/' + chat.name + '/' + inner.name, FileKind::kSubagentChat});
        }
      }
    }
    folders.push_back(std::move(folder));
  }

  // A folder without chat files lists its legacy file, read with the chats; a folder whose chat
  // files all gave nothing lists it too, read once those are done. A legacy file is read through
  // a window of bounded size, so a worker's buffer is not grown to its size.
  std::vector<HistoryFile> legacy(folders.size());
  std::vector<HistoryFile*> files;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (HistoryFile& file : folders[f].files) files.push_back(&file);
    if (folders[f].files.empty()) {
      legacy[f] = {(folders[f].path / kLegacyFile).native(), FileKind::kLegacy, {}};
      files.push_back(&legacy[f]);
    }
  }
  read_history_files(files, tmp_fd.get(), tmp);
  files.clear();
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const auto& chats = folders[f].files;
    if (chats.empty() || std::any_of(chats.begin(), chats.end(), [](const HistoryFile& file) { return listed_any(file); })) {
      continue;
    }
    legacy[f] = {(folders[f].path / kLegacyFile).native(), FileKind::kLegacy, {}};
    files.push_back(&legacy[f]);
  }
  read_history_files(files, tmp_fd.get(), tmp);

  // Ordered by reference, then put once into a list of the right size: copied from the cache's
  // entries, moved from those read when nothing is cached.
  struct Listed {
    const AgentSessionInfo* session;
    AgentSessionInfo* own;  // the same session when it is this listing's to move
    const ProjectFolder* folder;
  };
  std::vector<Listed> order;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    auto take = [&](HistoryFile& file) {
      if (file.read_stamp || !file.cached) {
        for (AgentSessionInfo& session : file.sessions) order.push_back({&session, &session, &folders[f]});
      } else {
        for (const AgentSessionInfo& session : *file.cached) order.push_back({&session, nullptr, &folders[f]});
      }
    };
    for (HistoryFile& file : folders[f].files) take(file);
    take(legacy[f]);
  }
  std::stable_sort(order.begin(), order.end(), [](const Listed& a, const Listed& b) {
    return by_activity(a.session->activity_time(), b.session->activity_time());
  });
  std::vector<AgentSessionInfo> sessions;
  sessions.reserve(order.size());
  for (const Listed& entry : order) {
    AgentSessionInfo& session = entry.own != nullptr ? sessions.emplace_back(std::move(*entry.own))
                                                     : sessions.emplace_back(*entry.session);
    session.project_path = entry.folder->project_path;
    session.project_name = entry.folder->project_name;
  }
  return sessions;
}

Result<AgentSessionDetail> parse_session_detail(const fs::path& base, const fs::path& session_file) {
  const ProjectMapping mapping = load_project_mapping(base);
  auto project_of = [&](const std::optional<std::string>& key) {
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    if (key) out.first = mapped_path(mapping, *key);
    if (out.first) out.second = path_project_name(*out.first);
    return out;
  };
  if (session_file.filename() == kLegacyFile) {
    const fs::path folder = session_file.parent_path();
    const std::string key = folder.filename().empty() ? std::string("unknown") : path_text(folder.filename());
    ChatReader reader;
    auto document = load_json(reader, session_file);
    if (!document) return fail(document.error());
    simdjson::dom::array entries;
    if (document->get_array().get(entries) != simdjson::SUCCESS) return fail("Expected JSON array");
    ParsedSession session = legacy_session(key, session_file);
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
  if (!*chat) return fail("Empty Gemini chat file: " + path_text(session_file));
  const auto [path, name] = project_of(chat_project_key(session_file));
  return build_session_detail(**chat, path, name);
}

std::vector<TrackedProject> get_tracked_projects_impl(const fs::path& base) {
  const fs::path tmp = base / "tmp";
  auto listed = list_subfolders(tmp);
  if (!listed) return {};
  const ProjectMapping mapping = load_project_mapping(base);
  std::vector<TrackedProject> projects;
  std::map<std::string, std::size_t, std::less<>> by_path;
  for (const fs::path& folder : *listed) {
    const auto path = mapped_path(mapping, path_text(folder.filename()));
    if (!path) continue;
    std::uint32_t count = 0;
    std::optional<std::int64_t> last;
    auto count_file = [&](const fs::path& file) {
      ++count;
      const auto time = modified_ms(file);
      if (time && (!last || *time > *last)) last = time;
    };
    for (const fs::directory_entry& chat : folder_entries(folder / "chats")) {
      if (is_regular_file(chat)) {
        count_file(chat.path());
      } else if (is_directory(chat)) {
        for (const fs::directory_entry& inner : folder_entries(chat.path())) {
          if (is_regular_file(inner)) count_file(inner.path());
        }
      }
    }
    std::error_code error;
    if (count == 0 && fs::exists(folder / kLegacyFile, error)) count_file(folder / kLegacyFile);
    if (count == 0) continue;
    auto [found, added] = by_path.try_emplace(*path, projects.size());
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

Result<fs::path> resolve_session_locator(const fs::path& base, std::string_view locator) {
  const std::string refused = "Not a Gemini CLI session: " + std::string(locator);
  std::error_code error;
  const fs::path root = fs::canonical(base / "tmp", error);
  if (error) return fail(refused);
  const fs::path resolved = fs::canonical(fs::path(locator), error);
  if (error || !fs::is_regular_file(resolved, error)) return fail(refused);
  const auto parts = parts_below(root, resolved);
  if (!parts) return fail(refused);
  const bool legacy = parts->size() == 2 && (*parts)[1] == kLegacyFile;
  const bool chat = (parts->size() == 3 || parts->size() == 4) && (*parts)[1] == "chats";
  if (!legacy && !chat) return fail(refused);
  return resolved;
}

}  // namespace tessary::agent_tracker::gemini_cli
