// The reference side of the tessary-mcp benchmark: a minimal MCP server on the TypeScript SDK that
// answers ping, tools/list (the same catalogue) and list_schedules from the same tessary.db.
// SQLite runs as WebAssembly (sql.js) on a copy of the file read at start-up; Node 20 has no
// built-in SQLite. Only the benchmarked tool is implemented; the others answer an error.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { homedir } from 'node:os';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import initSqlJs from 'sql.js';

const catalogue = JSON.parse(readFileSync(new URL('./catalogue.json', import.meta.url), 'utf8'));
const dataHome = process.env.XDG_DATA_HOME?.startsWith('/') ? process.env.XDG_DATA_HOME : join(homedir(), '.local', 'share');
const SQL = await initSqlJs();
const db = new SQL.Database(readFileSync(join(dataHome, 'app.tessary', 'tessary.db')));

function readOwner() {
  try {
    const rows = db.exec('SELECT user_id FROM current_user WHERE id = 1');
    const owner = rows[0]?.values[0]?.[0];
    return typeof owner === 'string' ? owner : 'LOCAL_ANONYMOUS';
  } catch {
    return 'LOCAL_ANONYMOUS';
  }
}
const owner = readOwner();

const listStatement = db.prepare(`SELECT id, name, command, snippet_id, working_directory, cron_expression, is_enabled,
  timeout_seconds, require_confirm, env_vars, retry_count, retry_interval_seconds, notify_on_success, notify_on_failure,
  owner_id, created_at, updated_at, last_run_at, next_run_at, last_status, timezone, on_success_schedule_id,
  on_failure_schedule_id, condition_command, condition_timeout_seconds, flow_group_id, flow_x, flow_y, timeout_mode,
  idle_timeout_seconds, long_run_multiplier FROM scheduled_commands WHERE owner_id = ? ORDER BY created_at DESC`);

function listSchedules() {
  const schedules = [];
  listStatement.bind([owner]);
  while (listStatement.step()) {
    const r = listStatement.get();
    schedules.push({
      id: r[0], name: r[1], command: r[2], snippetId: r[3], workingDirectory: r[4], cronExpression: r[5],
      isEnabled: r[6] !== 0, timeoutSeconds: r[7], requireConfirm: r[8] !== 0, envVars: r[9], retryCount: r[10],
      retryIntervalSeconds: r[11], notifyOnSuccess: r[12] !== 0, notifyOnFailure: r[13] !== 0, ownerId: r[14],
      createdAt: r[15], updatedAt: r[16], lastRunAt: r[17], nextRunAt: r[18], lastStatus: r[19], timezone: r[20],
      onSuccessScheduleId: r[21], onFailureScheduleId: r[22], conditionCommand: r[23], conditionTimeoutSeconds: r[24],
      flowGroupId: r[25], flowX: r[26] ?? 0, flowY: r[27] ?? 0, timeoutMode: r[28] ?? 'total',
      idleTimeoutSeconds: r[29], longRunMultiplier: r[30] ?? 2,
    });
  }
  listStatement.reset();
  return schedules;
}

const server = new Server({ name: 'Reference', version: '1.0.0' }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => catalogue);
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  if (request.params.name === 'list_schedules') {
    return { content: [{ type: 'text', text: JSON.stringify(listSchedules(), null, 2) }] };
  }
  return { content: [{ type: 'text', text: `Error: Not in the reference server: ${request.params.name}` }], isError: true };
});
await server.connect(new StdioServerTransport());
