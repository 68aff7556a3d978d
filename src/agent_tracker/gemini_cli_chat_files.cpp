// Gemini CLI chat files in both forms: a whole-file JSON object, or JSON lines with edits
// ("$rewindTo", "$set"); read whole into a reader kept from file to file.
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
namespace {

namespace fs = std::filesystem;
using json_members::element;
using json_members::object;
using json_members::object_member;
using json_members::text_member;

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

}  // namespace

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

// The document a listing parses: the reader's pruned copy of `text` when one is made, else `text`.
std::string_view listing_text(ChatReader& reader, std::string_view text, const json_prune::Shape& shape) {
  if (!reader.pruned || text.size() < reader.prune_from) return text;
  const auto size = json_prune::prune(text, shape, reader.pruned_text, simdjson::SIMDJSON_PADDING);
  return size ? std::string_view(reader.pruned_text.data(), *size) : text;
}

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

}  // namespace tessary::agent_tracker::gemini_cli::detail
