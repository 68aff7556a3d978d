// The agent channel server as Claude Code meets it: two sessions, each the shipped scripts run by
// the real bun (installed from their frozen lock) behind the official MCP client, on a database
// made by the application's own migrations. Messages travel through Tessary's database and arrive
// as channel notifications.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, cpSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const buildDir = resolve(process.env.TESSARY_BUILD_DIR ?? join(repo, 'build'));
const bun = join(repo, 'tests', 'peers', 'node_modules', '.bin', 'bun');

let root;
let scripts;
let dbPath;
const clients = [];

function sql(statement) {
  return execFileSync('sqlite3', ['-batch', '-bail', dbPath, statement], { encoding: 'utf8' }).trim();
}

async function connect(session, role, dataHome, onChannel) {
  const client = new Client({ name: 'claude-code-stand-in', version: '1.0.0' });
  client.fallbackNotificationHandler = async (notification) => onChannel?.(notification);
  const env = {
    PATH: process.env.PATH, HOME: join(root, 'home'), XDG_DATA_HOME: dataHome,
    TESSARY_SESSION: session, TESSARY_ROLE: role, TESSARY_ROLE_DESC: `${role} of the test`,
  };
  await client.connect(new StdioClientTransport({ command: bun, args: ['run', join(scripts, 'index.ts')], env, stderr: 'pipe' }));
  clients.push(client);
  return client;
}

function text(result) {
  return result.content[0].text;
}

before(() => {
  root = mkdtempSync(join(tmpdir(), 'tessary-e2e-channel-'));
  mkdirSync(join(root, 'home'));
  dbPath = join(root, 'data', 'app.tessary', 'tessary.db');
  execFileSync(join(buildDir, 'tessary-test-init-db'), [dbPath], { stdio: 'inherit', timeout: 60000 });
  scripts = join(root, 'tessary-channel');
  for (const name of ['index.ts', 'package.json', 'bun.lock']) {
    cpSync(join(repo, 'resources', 'tessary-channel', name), join(scripts, name));
  }
  execFileSync(bun, ['install', '--frozen-lockfile', '--ignore-scripts', '--no-summary'], { cwd: scripts, stdio: 'inherit', timeout: 120000 });
});

after(async () => {
  for (const client of clients) await client.close();
  rmSync(root, { recursive: true, force: true });
});

test('a supervisor hands a task to a worker, which receives it as a channel event', async () => {
  const received = [];
  let arrived;
  const delivered = new Promise((done) => { arrived = done; });
  const supervisor = await connect('supervisor-t1', 'supervisor', join(root, 'data'));
  await connect('worker-1-t1', 'worker', join(root, 'data'), (notification) => {
    received.push(notification);
    arrived();
  });

  assert.deepEqual(supervisor.getServerCapabilities().experimental, { 'claude/channel': {} });
  const { tools } = await supervisor.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ['list_agents', 'send_message']);

  const agents = JSON.parse(text(await supervisor.callTool({ name: 'list_agents', arguments: {} })));
  assert.deepEqual(agents.map((agent) => [agent.name, agent.role, agent.you]),
    [['supervisor-t1', 'supervisor', true], ['worker-1-t1', 'worker', false]]);

  const sent = await supervisor.callTool({ name: 'send_message', arguments: { to: 'worker-1-t1', content: 'Write the tests' } });
  assert.match(text(sent), /^Message [0-9]+ sent to worker-1-t1\.$/);
  await delivered;
  assert.equal(received[0].method, 'notifications/claude/channel');
  assert.equal(received[0].params.content, 'Write the tests');
  assert.equal(received[0].params.meta.from, 'supervisor-t1');

  let status = '';
  for (let i = 0; i < 50 && status !== 'delivered'; i++) {
    status = sql("SELECT status FROM agent_messages WHERE content = 'Write the tests'");
    if (status !== 'delivered') await new Promise((done) => setTimeout(done, 100));
  }
  assert.equal(status, 'delivered');
  assert.match(sql("SELECT last_heartbeat FROM agent_sessions WHERE name = 'worker-1-t1'"),
    /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
});

test('a message to nobody is refused and stored nowhere', async () => {
  const supervisor = await connect('supervisor-t2', 'supervisor', join(root, 'data'));
  const refused = await supervisor.callTool({ name: 'send_message', arguments: { to: 'worker-9', content: 'hello' } });
  assert.equal(refused.isError, true);
  assert.match(text(refused), /No live agent named "worker-9"/);
  assert.equal(sql("SELECT count(*) FROM agent_messages WHERE to_session = 'worker-9'"), '0');
});

test("without Tessary's database the server creates nothing and says so", async () => {
  const empty = join(root, 'no-data');
  const client = await connect('supervisor-t3', 'supervisor', empty);
  const listed = await client.callTool({ name: 'list_agents', arguments: {} });
  assert.equal(listed.isError, true);
  assert.match(text(listed), /^Tessary's database was not found at .*no-data\/app\.tessary\/tessary\.db/);
  assert.equal(existsSync(join(empty, 'app.tessary')), false);
});
