// How one JSON object of a Gemini CLI chat becomes a message. Internal to the Gemini CLI reader.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent_tracker/gemini_cli.hpp"

namespace tessary::agent_tracker::gemini_cli::detail {

// The entry's "timestamp": a number of seconds (cut toward zero to whole milliseconds), or an
// RFC 3339 text; nothing otherwise.
std::optional<std::int64_t> extract_timestamp(const simdjson::dom::object& entry);

// What of a message is kept: everything, or what a listing uses (of the content, only the head of
// a user message's: the characters a prompt shows and one more).
enum class MessageParts { kAll, kListing };

// The message of a chat entry; nothing when its role text ("type", else "role") is missing or empty.
std::optional<NormalizedMessage> message_from_entry(const simdjson::dom::object& entry,
                                                    MessageParts parts = MessageParts::kAll);

// A listing parses a chat (or a line of one) shorter than this whole, and a longer one through
// its pruned copy: a small document is parsed faster whole than pruned first, and the parser's
// memory stays bounded by this size.
inline constexpr std::size_t kPruneFromBytes = 1 << 20;

// The window through which a listing reads a legacy file.
inline constexpr std::size_t kLegacyPieceBytes = 256 << 10;

// The sessions a listing takes from one history file (a chat, or a project's "logs.json" when
// `legacy`), without their project. `pruned`: parsed through the pruned copy of each document
// (as listings do, a legacy file through a window of `piece_bytes`; 0: read whole), else parsed whole.
Result<std::vector<AgentSessionInfo>> listed_sessions(const std::filesystem::path& file, bool legacy, bool pruned,
                                                      std::size_t piece_bytes = kLegacyPieceBytes);

}  // namespace tessary::agent_tracker::gemini_cli::detail
