// How one JSON object of a Gemini CLI chat becomes a message, whichever form the chat has.
#include "agent_tracker/gemini_cli_entries.hpp"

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

// Matching is exact and case-sensitive, and the result is always a view of a literal, so it
// outlives the argument. `could_be_user` decides by this same mapping whether a pruned entry keeps
// its text, so a change here also changes what a listing reads.
std::string_view normalize_role(std::string_view role) {
  if (role == "user") return "user";
  if (role == "model" || role == "gemini" || role == "assistant") return "assistant";
  if (role == "tool" || role == "function" || role == "tool_call" || role == "tool_response") return "tool";
  if (role == "info" || role == "error") return "system";
  // An unlisted word counts as the user's: "Gemini" with a capital lands here, not on "assistant".
  return "user";
}

namespace detail {

using json_members::element;
using json_members::object;
using json_members::object_member;
using json_members::text_member;

std::optional<std::int64_t> extract_timestamp(const object& entry) {
  element value;
  if (entry.at_key("timestamp").get(value) != simdjson::SUCCESS) return std::nullopt;
  std::string_view text;
  // A text value is settled here: one that does not parse never falls through to the number
  // branch.
  if (value.get_string().get(text) == simdjson::SUCCESS) return parse_rfc3339_ms(text);
  const auto seconds = json_members::number_member(entry, "timestamp");
  if (!seconds) return std::nullopt;
  // Truncation drops the part below a millisecond on either side of zero: 1.2347 seconds gives
  // 1234, and -1.2347 gives -1234.
  const double ms = std::trunc(*seconds * 1000.0);
  constexpr double kLow = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // The largest int64 has no exact double and rounds up to 2^63, so the test below must be `>=`:
  // casting 2^63 itself would be undefined.
  constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (ms <= kLow) return std::numeric_limits<std::int64_t>::min();
  if (ms >= kHigh) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::optional<NormalizedMessage> message_from_entry(const object& entry, MessageParts parts) {
  std::optional<std::string_view> role = text_member(entry, "type");
  if (!role) role = text_member(entry, "role");
  // "role" is consulted only when "type" yields no text, so an empty "type" drops the entry even
  // if "role" is filled.
  if (!role || role->empty()) return std::nullopt;
  NormalizedMessage message;
  message.role = std::string(normalize_role(*role));
  // Texts are copied because the views point into the parser's document, which the next line's
  // parse overwrites.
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
      // An empty text still sets the content, so the "message" fallback below is not tried.
      message.content = std::string(kept(text));
    } else if (content.get_array().get(pieces) == simdjson::SUCCESS) {
      std::string gathered;
      for (element part_value : pieces) {
        object part;
        if (part_value.get_object().get(part) != simdjson::SUCCESS) continue;
        const auto part_text = text_member(part, "text");
        if (!part_text) continue;
        if (!gathered.empty()) gathered += '\n';
        // The cut applies to each piece, not to the sum: in a listing, two pieces of 300
        // characters gather 201 + 1 + 201 = 403, which `SessionTally::add` cuts again.
        gathered += kept(*part_text);
      }
      // Pieces without any text leave the content unset, which lets "message" supply it.
      if (!gathered.empty()) message.content = std::move(gathered);
    } else if (content.get_object().get(inner) == simdjson::SUCCESS) {
      if (const auto inner_text = text_member(inner, "text")) message.content = std::string(kept(*inner_text));
    }
  }
  if (keep_content && !message.content) {
    if (const auto text = text_member(entry, "message")) message.content = std::string(kept(*text));
  }
  // Tokens are read for every role and in listings too, since the session totals sum all messages.
  if (const auto tokens = object_member(entry, "tokens")) {
    message.input_tokens = json_members::count_member(*tokens, "input");
    message.output_tokens = json_members::count_member(*tokens, "output");
    message.cached_tokens = json_members::count_member(*tokens, "cached");
  }
  return message;
}

}  // namespace detail
}  // namespace tessary::agent_tracker::gemini_cli
