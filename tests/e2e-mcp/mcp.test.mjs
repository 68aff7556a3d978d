// tessary-mcp as a real MCP client meets it: the official TypeScript SDK client over stdio, on a
// database made by the application's own migrations in a temporary home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.TESSARY_BUILD_DIR ?? join(here, '..', '..', 'build'));
const serverBin = join(buildDir, 'tessary-mcp');
const initDbBin = join(buildDir, 'tessary-test-init-db');

let root;
let env;
let dbPath;
let client;

function sql(statement) {
  return execFileSync('sqlite3', ['-batch', '-bail', dbPath, statement], { encoding: 'utf8' }).trim();
}

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content[0].text;
  if (result.isError) return { error: text };
  return JSON.parse(text);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'tessary-e2e-mcp-'));
  env = { HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data') };
  execFileSync('mkdir', ['-p', env.HOME]);
  // The database as the application's own migrations leave it.
  dbPath = join(env.XDG_DATA_HOME, 'app.tessary', 'tessary.db');
  execFileSync(initDbBin, [dbPath], { stdio: 'inherit', timeout: 60000 });
  assert.ok(existsSync(dbPath), 'the migrations made the database');

  client = new Client({ name: 'tessary-e2e', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: serverBin, env, stderr: 'pipe' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  rmSync(root, { recursive: true, force: true });
});

test('the handshake names the server and offers tools', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'Tessary', version: '1.16.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

test('ping answers', async () => {
  assert.deepEqual(await client.ping(), {});
});

test('tools/list has the eight tools in order', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), [
    'list_schedules', 'create_schedule', 'update_schedule', 'delete_schedule',
    'toggle_schedule', 'get_executions', 'run_now', 'cancel_execution',
  ]);
  const create = tools.find((tool) => tool.name === 'create_schedule');
  assert.deepEqual(create.inputSchema.required, ['name', 'command', 'cronExpression']);
  assert.deepEqual(create.inputSchema.properties.timeoutMode.enum, ['total', 'idle', 'none']);
});

test('every schedule tool, with chain links cleared by null', async () => {
  const target = await call('create_schedule', { name: 'Target', command: 'true', cronExpression: '0 9 * * 1' });
  assert.match(target.id, /^sched-[0-9a-f-]{36}$/);
  assert.equal(target.message, "Schedule 'Target' created successfully");
  assert.equal(target.flowGroupId, null);

  const chained = await call('create_schedule', {
    name: 'Chained', command: 'echo hello-from-run', cronExpression: '*/5 * * * *', onFailureScheduleId: target.id,
  });
  assert.match(chained.flowGroupId, /^flow-/);
  assert.equal(sql(`SELECT flow_x || ',' || flow_y FROM scheduled_commands WHERE id = '${target.id}'`), '260.0,160.0');

  const listed = await call('list_schedules');
  assert.deepEqual(listed.map((schedule) => schedule.name), ['Chained', 'Target']);
  assert.equal(listed[0].onFailureScheduleId, target.id);

  const updated = await call('update_schedule', { id: chained.id, onFailureScheduleId: null, timeoutSeconds: 60 });
  assert.equal(updated.flowGroupId, null);
  const [afterUpdate] = await call('list_schedules');
  assert.equal(afterUpdate.onFailureScheduleId, null);
  assert.equal(afterUpdate.timeoutSeconds, 60);

  const off = await call('toggle_schedule', { id: target.id });
  assert.deepEqual(off, { id: target.id, isEnabled: false, nextRunAt: null, message: `Schedule ${target.id} disabled` });

  const run = await call('run_now', { id: chained.id });
  assert.equal(run.status, 'success');
  assert.equal(run.exitCode, 0);
  assert.equal(run.stdout, 'hello-from-run\n');
  const executions = await call('get_executions', { scheduleId: chained.id });
  assert.equal(executions.length, 1);
  assert.equal(executions[0].id, run.executionId);
  assert.equal(executions[0].triggerSource, 'mcp');

  assert.deepEqual(await call('delete_schedule', { id: target.id }), { message: `Schedule '${target.id}' deleted` });
  assert.deepEqual(await call('delete_schedule', { id: target.id }), { error: `Error: Schedule '${target.id}' not found` });
  assert.deepEqual(await call('nope'), { error: 'Error: Unknown tool: nope' });
  assert.equal((await call('get_executions', { scheduleId: target.id })).length, 0);
  await call('delete_schedule', { id: chained.id });
});

test('cancel_execution stops a run the application registered', async () => {
  const schedule = await call('create_schedule', { name: 'Long', command: 'sleep 60', cronExpression: '0 0 1 1 *' });
  // The application's runner starts each run as the leader of a new process group.
  const run = spawn('sleep', ['60'], { detached: true, stdio: 'ignore' });
  const ended = new Promise((resolveEnd) => run.on('exit', (code, signal) => resolveEnd(signal)));
  await new Promise((resolveSpawn) => run.on('spawn', resolveSpawn));
  sql(`INSERT INTO running_schedule_pids (execution_id, schedule_id, pid, started_at, trigger_source) VALUES ('exec-long-1', '${schedule.id}', ${run.pid}, ${Date.now()}, 'manual')`);

  const reply = await call('cancel_execution', { scheduleId: schedule.id });
  assert.deepEqual(reply, {
    cancelled: true, scheduleId: schedule.id, pid: run.pid, message: `Sent SIGTERM to process group (PID ${run.pid})`,
  });
  assert.equal(await ended, 'SIGTERM');
  assert.equal(sql('SELECT COUNT(*) FROM running_schedule_pids'), '0');
  const again = await call('cancel_execution', { scheduleId: schedule.id });
  assert.equal(again.cancelled, false);
  await call('delete_schedule', { id: schedule.id });
});

test('a run the client cancels is killed and recorded as cancelled', async () => {
  const schedule = await call('create_schedule', { name: 'Slow', command: 'echo begun; sleep 30', cronExpression: '0 0 1 1 *' });
  const started = Date.now();
  await assert.rejects(
    client.callTool({ name: 'run_now', arguments: { id: schedule.id } }, undefined, { signal: AbortSignal.timeout(500) }),
  );
  // The next request waits for the killed run to be recorded, well before the command's 30 s.
  assert.deepEqual(await client.ping(), {});
  const [execution] = await call('get_executions', { scheduleId: schedule.id });
  assert.equal(execution.status, 'cancelled');
  assert.equal(execution.stdout, 'begun\n');
  assert.ok(Date.now() - started < 10000);
  await call('delete_schedule', { id: schedule.id });
});
