// The six tools through which an agent reads and changes schedules. They work directly on the
// application's tables; every tool that writes does all of its statements in one immediate
// transaction, so a concurrent change by the application is never half-overwritten and a failure
// leaves nothing behind. The application learns of the changes at its next reload.
#pragma once

#include <string>

#include "bin/mcp_server/json_output.hpp"
#include "bin/mcp_server/tool_arguments.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace tessary::mcp {

struct ToolContext {
  sqlite::Database& db;
  const std::string& owner;  // read once at start-up
  std::string& scratch;      // a buffer kept from call to call for its capacity
};

// Appends the pretty text of the list to `out`, escaped as the content of a JSON string (the
// form it takes in the reply): the rows are streamed, never built into one large value.
Status list_schedules(ToolContext context, const ToolArguments& arguments, std::string& out);
Result<Json> create_schedule(ToolContext context, const ToolArguments& arguments);
Result<Json> update_schedule(ToolContext context, const ToolArguments& arguments);
Result<Json> delete_schedule(ToolContext context, const ToolArguments& arguments);
Result<Json> toggle_schedule(ToolContext context, const ToolArguments& arguments);
Result<Json> get_executions(ToolContext context, const ToolArguments& arguments);

}  // namespace tessary::mcp
