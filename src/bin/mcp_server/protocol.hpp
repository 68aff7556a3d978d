// The JSON-RPC side of tessary-mcp: which methods exist, the envelopes they are answered in, and
// the dispatch of "tools/call" to the eight tools with the wrapping of their results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bin/mcp_server/command_runner.hpp"
#include "bin/mcp_server/json_output.hpp"
#include "bin/mcp_server/message_reader.hpp"
#include "bin/mcp_server/plain_request.hpp"
#include "common/sqlite.hpp"

namespace tessary::mcp {

inline constexpr std::string_view kServerName = "Tessary";
inline constexpr std::string_view kServerVersion = "1.16.0";

// Protocol revisions this server speaks, oldest first; the last is answered when the client asks
// for one we do not know.
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                  "2025-11-25"};

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kParseError = -32700;

struct ServerState {
  sqlite::Database& db;
  std::string owner;
  DelayedKills kills;
  std::string tool_text;  // a tool's pretty result before it is escaped, kept for its capacity
};

// Writes the reply to one request as compact JSON text into `reply` (replacing what it held) and
// answers true; false when there is none (notifications, unknown methods without an id).
// `cancel` is handed to a run so that a client's cancellation can stop it.
// `id` is the request's id as the reply writes it (id_text).
bool handle_request(const Json& request, std::string_view id, ServerState& state, const CancelSignal& cancel,
                    std::string& reply);

// The JSON text of the parsed `request`'s id as its reply echoes it: a number's or a string's own
// text in `body` (the request's JSON text), anything else written compactly ("null" without one).
std::string id_text(const Json& request, std::string_view body);

// The reply to a ping or tools/list is kReplyBeforeId, the id, then this.
inline constexpr std::string_view kReplyBeforeId = R"({"id":)";
std::string_view reply_after_id(PlainRequest::Method method);

// The answer to a message that is not JSON: it has no id we could echo.
std::string parse_error_reply();

// The protocol version the server answers to `initialize` with these params.
std::string negotiate_protocol_version(const Json& params);

}  // namespace tessary::mcp
