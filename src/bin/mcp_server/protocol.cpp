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

std::string success(const Json& id, Json result) {
  return write_compact(Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

std::string error_reply(const Json& id, int code, std::string message) {
  return write_compact(
      Json{{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

// Written directly: the text can be megabytes, and this way it is escaped once and copied once.
std::string tool_reply(const Json& id, const Result<std::string>& outcome) {
  std::string body = R"({"id":)";
  body += write_compact(id);
  body += R"(,"jsonrpc":"2.0","result":{"content":[{"text":)";
  if (outcome) {
    append_json_string(body, *outcome);
  } else {
    append_json_string(body, "Error: " + outcome.error());
  }
  body += R"(,"type":"text"}])";
  if (!outcome) body += R"(,"isError":true)";
  body += "}}";
  return body;
}

Result<std::string> as_text(const Result<Json>& value) {
  if (!value) return fail(value.error());
  return write_pretty(*value);
}

// The tool's success value as the pretty text that goes into the result.
Result<std::string> call_tool(const std::string& name, const Json& raw_arguments, ServerState& state,
                              const CancelSignal& cancel) {
  ToolArguments arguments(raw_arguments);
  ToolContext context{state.db, state.owner};
  if (name == "list_schedules") return list_schedules(context, arguments);
  if (name == "create_schedule") return as_text(create_schedule(context, arguments));
  if (name == "update_schedule") return as_text(update_schedule(context, arguments));
  if (name == "delete_schedule") return as_text(delete_schedule(context, arguments));
  if (name == "toggle_schedule") return as_text(toggle_schedule(context, arguments));
  if (name == "get_executions") return as_text(get_executions(context, arguments));
  if (name == "run_now") return as_text(run_now(context, arguments, cancel));
  if (name == "cancel_execution") return as_text(cancel_execution(context, arguments, state.kills));
  return fail("Unknown tool: " + name);
}

}  // namespace

std::string negotiate_protocol_version(const Json& params) {
  const Json& requested = member_or_null(params, "protocolVersion");
  if (requested.is_string()) {
    auto text = requested.get<std::string>();
    if (std::ranges::find(kSupportedProtocolVersions, text) != std::end(kSupportedProtocolVersions)) return text;
  }
  return std::string(kSupportedProtocolVersions[std::size(kSupportedProtocolVersions) - 1]);
}

std::optional<std::string> handle_request(const Json& request, ServerState& state, const CancelSignal& cancel) {
  const Json& method_value = member_or_null(request, "method");
  const Json& id = member_or_null(request, "id");
  const Json& params = member_or_null(request, "params");
  std::string method = method_value.is_string() ? method_value.get<std::string>() : std::string();

  if (method_value.is_string()) {
    if (method == "notifications/initialized") return std::nullopt;
    if (method == "initialize") {
      return success(id, Json{{"protocolVersion", negotiate_protocol_version(params)},
                              {"capabilities", {{"tools", Json::object()}}},
                              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}});
    }
    if (method == "tools/list") {
      // The catalogue never changes: its text is written once and only the id differs.
      static const std::string catalogue_text = write_compact(tool_catalogue());
      return R"({"id":)" + write_compact(id) + R"(,"jsonrpc":"2.0","result":)" + catalogue_text + "}";
    }
    if (method == "ping") return success(id, Json::object());
    if (method == "tools/call") {
      const Json& name = member_or_null(params, "name");
      std::string tool_name = name.is_string() ? name.get<std::string>() : std::string();
      return tool_reply(id, call_tool(tool_name, member_or_null(params, "arguments"), state, cancel));
    }
  }
  if (id.is_null()) return std::nullopt;
  return error_reply(id, kMethodNotFound, "Method not found: " + method);
}

std::string parse_error_reply() { return error_reply(nullptr, kParseError, "Parse error"); }

std::string frame_reply(std::string body, Framing framing) {
  if (framing == Framing::line) {
    body += '\n';
    return body;
  }
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace tessary::mcp
