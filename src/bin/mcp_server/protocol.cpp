#include "bin/mcp_server/protocol.hpp"

#include <algorithm>
#include <iterator>

#include "bin/mcp_server/schedule_tools.hpp"
#include "bin/mcp_server/tool_catalogue.hpp"

namespace tessary::mcp {
namespace {

const Json& member_or_null(const Json& object, const char* name) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto found = object.find(name);
  return found == object.end() ? null_value : *found;
}

std::string success(std::string_view id, const Json& result) {
  std::string reply(kReplyBeforeId);
  reply += id;
  reply += R"(,"jsonrpc":"2.0","result":)";
  reply += write_compact(result);
  reply += '}';
  return reply;
}

std::string error_reply(std::string_view id, int code, std::string message) {
  std::string reply = R"({"error":)";
  reply += write_compact(Json{{"code", code}, {"message", std::move(message)}});
  reply += R"(,"id":)";
  reply += id;
  reply += R"(,"jsonrpc":"2.0"})";
  return reply;
}

// Where the JSON value that starts at `at` ends. `text` is known to be valid JSON.
std::size_t value_end(std::string_view text, std::size_t at) {
  int depth = 0;
  bool in_string = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return at + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return at;  // the end of the enclosing object
      if (--depth == 0) return at + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return at;
    }
  }
  return at;
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The text of the last top-level member named exactly "id" (as the parser keeps the last of
// repeated names) in the valid JSON object `body`.
std::optional<std::string_view> raw_id(std::string_view body) {
  std::optional<std::string_view> id;
  std::size_t at = skip_space(body, 0);
  if (at >= body.size() || body[at] != '{') return std::nullopt;
  at = skip_space(body, at + 1);
  while (at < body.size() && body[at] == '"') {
    const std::size_t name_end = value_end(body, at);
    const std::string_view name = body.substr(at, name_end - at);
    at = skip_space(body, name_end);
    if (at >= body.size() || body[at] != ':') return std::nullopt;
    const std::size_t start = skip_space(body, at + 1);
    const std::size_t end = value_end(body, start);
    if (name == R"("id")") id = body.substr(start, end - start);
    at = skip_space(body, end);
    if (at < body.size() && body[at] == ',') at = skip_space(body, at + 1);
  }
  return id;
}

// The pretty text of a tool's value, appended to `out` as the content of a JSON string.
Status append_text(const Result<Json>& value, std::string& out, std::string& scratch) {
  if (!value) return fail(value.error());
  scratch.clear();
  append_pretty(scratch, *value, 0);
  append_json_string_body(out, scratch);
  return {};
}

// Appends the tool's result text to `out` as the content of a JSON string.
Status call_tool(const std::string& name, const Json& raw_arguments, ServerState& state, const CancelSignal& cancel,
                 std::string& out) {
  ToolArguments arguments(raw_arguments);
  ToolContext context{state.db, state.owner, state.tool_text};
  std::string& scratch = state.tool_text;
  if (name == "list_schedules") return list_schedules(context, arguments, out);
  if (name == "create_schedule") return append_text(create_schedule(context, arguments), out, scratch);
  if (name == "update_schedule") return append_text(update_schedule(context, arguments), out, scratch);
  if (name == "delete_schedule") return append_text(delete_schedule(context, arguments), out, scratch);
  if (name == "toggle_schedule") return append_text(toggle_schedule(context, arguments), out, scratch);
  if (name == "get_executions") return append_text(get_executions(context, arguments), out, scratch);
  if (name == "run_now") return append_text(run_now(context, arguments, cancel), out, scratch);
  if (name == "cancel_execution") return append_text(cancel_execution(context, arguments, state.kills), out, scratch);
  return fail("Unknown tool: " + name);
}

// The result is written straight into `body`: the text can be megabytes, and this way it is
// escaped once and copied once.
void tool_reply(std::string_view id, const std::string& tool_name, const Json& arguments, ServerState& state,
                const CancelSignal& cancel, std::string& body) {
  body.assign(kReplyBeforeId);
  body += id;
  body += R"(,"jsonrpc":"2.0","result":{"content":[{"text":")";
  const std::size_t text_start = body.size();
  const Status outcome = call_tool(tool_name, arguments, state, cancel, body);
  if (!outcome) {
    body.resize(text_start);
    append_json_string_body(body, "Error: " + outcome.error());
  }
  body += R"(","type":"text"}])";
  if (!outcome) body += R"(,"isError":true)";
  body += "}}";
}

}  // namespace

std::string id_text(const Json& request, std::string_view body) {
  const Json& id = member_or_null(request, "id");
  // A number or a string goes back exactly as it came: a number past 64 bits must not come back
  // rounded, nor a fraction or an exponent rewritten. Neither can hold a line break.
  if (id.is_number() || id.is_string()) {
    if (auto text = raw_id(body)) return std::string(*text);
  }
  return write_compact(id);
}

std::string_view reply_after_id(PlainRequest::Method method) {
  if (method == PlainRequest::Method::ping) return R"(,"jsonrpc":"2.0","result":{}})";
  // The catalogue never changes: its text is written once and only the id differs.
  static const std::string tools_list_rest = R"(,"jsonrpc":"2.0","result":)" + write_compact(tool_catalogue()) + "}";
  return tools_list_rest;
}

std::string negotiate_protocol_version(const Json& params) {
  const Json& requested = member_or_null(params, "protocolVersion");
  if (requested.is_string()) {
    auto text = requested.get<std::string>();
    if (std::ranges::find(kSupportedProtocolVersions, text) != std::end(kSupportedProtocolVersions)) return text;
  }
  return std::string(kSupportedProtocolVersions[std::size(kSupportedProtocolVersions) - 1]);
}

bool handle_request(const Json& request, std::string_view id, ServerState& state, const CancelSignal& cancel,
                    std::string& reply) {
  const Json& method_value = member_or_null(request, "method");
  const Json& params = member_or_null(request, "params");
  std::string method = method_value.is_string() ? method_value.get<std::string>() : std::string();

  if (method_value.is_string()) {
    if (method == "notifications/initialized") return false;
    if (method == "initialize") {
      reply.assign(success(id, Json{{"protocolVersion", negotiate_protocol_version(params)},
                                    {"capabilities", {{"tools", Json::object()}}},
                                    {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}}));
      return true;
    }
    if (method == "tools/list" || method == "ping") {
      reply.assign(kReplyBeforeId);
      reply += id;
      reply += reply_after_id(method == "ping" ? PlainRequest::Method::ping : PlainRequest::Method::tools_list);
      return true;
    }
    if (method == "tools/call") {
      const Json& name = member_or_null(params, "name");
      std::string tool_name = name.is_string() ? name.get<std::string>() : std::string();
      tool_reply(id, tool_name, member_or_null(params, "arguments"), state, cancel, reply);
      return true;
    }
  }
  if (!request.contains("id") || member_or_null(request, "id").is_null()) return false;
  reply.assign(error_reply(id, kMethodNotFound, "Method not found: " + method));
  return true;
}

std::string parse_error_reply() { return error_reply("null", kParseError, "Parse error"); }

}  // namespace tessary::mcp
