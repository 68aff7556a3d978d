/*
 * Builds the tool list that clients receive from a JSON text compiled into the program. The text
 * is parsed the first time the list is asked for, and the resulting tree is shared from then on,
 * so within this file a tool's name, description or schema is changed in the literal alone. The
 * compiler sees only a string: a missing comma or bracket still builds and surfaces as a parse
 * exception at that first use. Nothing here checks a call against the schemas; a bound such as the
 * minimum of 1 for idleTimeoutSeconds is only told to the client.
 */
#include "bin/mcp_server/tool_catalogue.hpp"

namespace tessary::mcp {
namespace {

// Arrays keep the order written here; object members are sorted when written.
constexpr const char* kCatalogue = R"JSON({"tools": [
{"name": "list_schedules",
 "description": "List all scheduled commands in Tessary. Returns schedule objects with status, cron, chain links (onSuccessScheduleId/onFailureScheduleId), condition command, and flow group membership.",
 "inputSchema": {"type": "object", "properties": {}, "required": []}},
{"name": "create_schedule",
 "description": "Create a new scheduled command in Tessary. The schedule will automatically execute the command based on the cron expression. Use standard 5-field cron format (minute hour day-of-month month day-of-week). Cron times are interpreted in the specified timezone (defaults to system local timezone).",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "Human-readable name for the schedule"},
   "command": {"type": "string", "description": "Shell command to execute (runs via sh -c)"},
   "cronExpression": {"type": "string", "description": "Cron expression in standard 5-field format (e.g., '*/5 * * * *' for every 5 minutes, '0 9 * * *' for daily at 9:00). Interpreted in the specified timezone."},
   "timezone": {"type": "string", "description": "IANA timezone name for cron interpretation (e.g., 'Asia/Taipei', 'America/New_York'). Defaults to system local timezone if not specified."},
   "workingDirectory": {"type": "string", "description": "Working directory for command execution (default: ~)"},
   "timeoutSeconds": {"type": "integer", "description": "Maximum execution time in seconds (default: 300)"},
   "envVars": {"type": "string", "description": "Environment variables as JSON string, e.g., '{\"KEY\": \"value\"}'"},
   "retryCount": {"type": "integer", "description": "Number of retry attempts on failure (default: 0)"},
   "retryIntervalSeconds": {"type": "integer", "description": "Seconds between retry attempts (default: 60)"},
   "notifyOnSuccess": {"type": "boolean", "description": "Send notification on successful execution (default: false)"},
   "notifyOnFailure": {"type": "boolean", "description": "Send notification on failed execution (default: true)"},
   "onSuccessScheduleId": {"type": "string", "description": "Schedule ID to trigger when this schedule succeeds (schedule chaining)"},
   "onFailureScheduleId": {"type": "string", "description": "Schedule ID to trigger when this schedule fails (schedule chaining)"},
   "conditionCommand": {"type": "string", "description": "Pre-check command that runs before the main command. If it exits non-zero, the main command is skipped (status: 'skipped')."},
   "conditionTimeoutSeconds": {"type": "integer", "description": "Timeout for the condition command in seconds (default: 30)"},
   "flowGroupId": {"type": "string", "description": "Flow group ID to assign this schedule to a visual workflow"},
   "flowX": {"type": "number", "description": "X position in the flow editor canvas"},
   "flowY": {"type": "number", "description": "Y position in the flow editor canvas"},
   "timeoutMode": {"type": "string", "enum": ["total", "idle", "none"], "description": "Timeout policy: total=absolute deadline; idle=kill after no output for idle_timeout_seconds; none=no deadline (only manual cancel)"},
   "idleTimeoutSeconds": {"type": "integer", "minimum": 1, "description": "Seconds of stdout/stderr silence before idle-mode kill (ignored in other modes)"},
   "longRunMultiplier": {"type": "number", "minimum": 1.0, "description": "Multiplier \u00d7 average execution time; exceeding this triggers a user warning"}
 }, "required": ["name", "command", "cronExpression"]}},
{"name": "update_schedule",
 "description": "Update an existing scheduled command. Only provided fields will be changed; omitted fields keep their current values.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "string", "description": "Schedule ID to update"},
   "name": {"type": "string", "description": "New name"},
   "command": {"type": "string", "description": "New command"},
   "cronExpression": {"type": "string", "description": "New cron expression"},
   "timezone": {"type": "string", "description": "IANA timezone (e.g., 'Asia/Taipei')"},
   "workingDirectory": {"type": "string", "description": "New working directory"},
   "timeoutSeconds": {"type": "integer", "description": "New timeout"},
   "envVars": {"type": "string", "description": "New env vars JSON"},
   "retryCount": {"type": "integer", "description": "New retry count"},
   "retryIntervalSeconds": {"type": "integer", "description": "New retry interval"},
   "notifyOnSuccess": {"type": "boolean"},
   "notifyOnFailure": {"type": "boolean"},
   "onSuccessScheduleId": {"type": ["string", "null"], "description": "Schedule ID to trigger on success (null to clear)"},
   "onFailureScheduleId": {"type": ["string", "null"], "description": "Schedule ID to trigger on failure (null to clear)"},
   "conditionCommand": {"type": ["string", "null"], "description": "Pre-check command (null to clear)"},
   "conditionTimeoutSeconds": {"type": "integer", "description": "Condition timeout in seconds"},
   "flowGroupId": {"type": ["string", "null"], "description": "Flow group ID (null to remove from flow)"},
   "flowX": {"type": "number", "description": "X position in flow editor"},
   "flowY": {"type": "number", "description": "Y position in flow editor"},
   "timeoutMode": {"type": "string", "enum": ["total", "idle", "none"], "description": "Timeout policy: total=absolute deadline; idle=kill after no output for idle_timeout_seconds; none=no deadline (only manual cancel)"},
   "idleTimeoutSeconds": {"type": "integer", "minimum": 1, "description": "Seconds of stdout/stderr silence before idle-mode kill (ignored in other modes)"},
   "longRunMultiplier": {"type": "number", "minimum": 1.0, "description": "Multiplier \u00d7 average execution time; exceeding this triggers a user warning"}
 }, "required": ["id"]}},
{"name": "delete_schedule",
 "description": "Delete a scheduled command and all its execution history.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "string", "description": "Schedule ID to delete"}
 }, "required": ["id"]}},
{"name": "toggle_schedule",
 "description": "Enable or disable a scheduled command. When disabled, the schedule will not execute automatically.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "string", "description": "Schedule ID to toggle"}
 }, "required": ["id"]}},
{"name": "get_executions",
 "description": "Get execution history for a scheduled command. Returns executions with stdout/stderr, exit codes, timing, trigger source (scheduled/manual/mcp/chain), chain depth, and condition output.",
 "inputSchema": {"type": "object", "properties": {
   "scheduleId": {"type": "string", "description": "Schedule ID to get executions for"},
   "limit": {"type": "integer", "description": "Maximum number of executions to return (default: 20)"}
 }, "required": ["scheduleId"]}},
{"name": "run_now",
 "description": "Execute a scheduled command immediately. The execution is recorded in history and will trigger chain links (onSuccess/onFailure) if configured.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "string", "description": "Schedule ID to execute"}
 }, "required": ["id"]}},
{"name": "cancel_execution",
 "description": "Stop a currently running schedule execution. Sends SIGTERM to the process group to kill the command and all its child processes.",
 "inputSchema": {"type": "object", "properties": {
   "scheduleId": {"type": "string", "description": "Schedule ID of the running execution to cancel"}
 }, "required": ["scheduleId"]}}
]})JSON";

}  // namespace

// The reference stays valid until static objects are destroyed at exit, so callers may keep it,
// but one that wants an altered list must copy it first. Argument keys differ between entries:
// get_executions and cancel_execution take scheduleId, while update_schedule, delete_schedule,
// toggle_schedule and run_now take id. In update_schedule only id is required, and
// onSuccessScheduleId, onFailureScheduleId, conditionCommand and flowGroupId also admit null,
// which clears the field, whereas leaving the key out keeps the current value; create_schedule
// types the same four as plain strings.
const Json& tool_catalogue() {
  static const Json catalogue = Json::parse(kCatalogue);
  // Handing out the static itself spares each request a copy of the whole tree. Because the object
  // is const and complete once the initialisation above has finished, threads may read it at the
  // same time without a lock.
  return catalogue;
}

}  // namespace tessary::mcp
