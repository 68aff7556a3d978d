// Tessary's agent channel: an MCP server over standard input and output that Claude Code starts
// for a session launched from Tessary's terminals (TESSARY_SESSION, TESSARY_ROLE,
// TESSARY_ROLE_DESC name it). It records the session with a heartbeat and the messages sessions
// send each other in Tessary's own database, and pushes the messages addressed to this session to
// Claude Code as channel notifications. Tessary reads the same two tables for its channel panel.
import { Database } from "bun:sqlite";
import { existsSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const HEARTBEAT_MS = 5_000;
const POLL_MS = 1_000;
// A session is live while its heartbeat is younger than this (Tessary uses the same mark).
const LIVE_WINDOW = "-30 seconds";
const NOW = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// The database file by the application's own rule; it is Tessary's, so it is never created here.
export function databasePath(env: Record<string, string | undefined> = process.env): string {
  const xdg = env.XDG_DATA_HOME;
  const base = xdg && xdg.startsWith("/") ? xdg : join(env.HOME || homedir(), ".local", "share");
  return join(base, "app.tessary", "tessary.db");
}

const SCHEMA = `
CREATE TABLE IF NOT EXISTS agent_sessions (
  name TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  role_description TEXT,
  pid INTEGER,
  cwd TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  started_at TEXT NOT NULL,
  last_heartbeat TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  to_session TEXT NOT NULL,
  from_session TEXT NOT NULL,
  content TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  delivered_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_agent_messages_to_session ON agent_messages (to_session, status);
`;

interface Identity {
  name: string;
  role: string;
  roleDescription: string | null;
}

function identity(env: Record<string, string | undefined>): Identity {
  return {
    name: env.TESSARY_SESSION?.trim() || `claude-${process.ppid}`,
    role: env.TESSARY_ROLE?.trim() || "agent",
    roleDescription: env.TESSARY_ROLE_DESC?.trim() || null,
  };
}

function openDatabase(path: string): Database | null {
  if (!existsSync(path)) return null;
  const db = new Database(path, { readwrite: true, create: false });
  db.exec("PRAGMA busy_timeout = 5000");
  db.exec(SCHEMA);
  return db;
}

const me = identity(process.env);
const dbFile = databasePath();
const db = openDatabase(dbFile);
const missingDatabase = `Tessary's database was not found at ${dbFile}; start Tessary once, then restart this session.`;

function register(): void {
  db?.query(
    `INSERT INTO agent_sessions (name, role, role_description, pid, cwd, status, started_at, last_heartbeat)
     VALUES (?1, ?2, ?3, ?4, ?5, 'active', ${NOW}, ${NOW})
     ON CONFLICT(name) DO UPDATE SET role = ?2, role_description = ?3, pid = ?4, cwd = ?5, status = 'active',
       started_at = ${NOW}, last_heartbeat = ${NOW}`,
  ).run(me.name, me.role, me.roleDescription, process.ppid, process.cwd());
}

function heartbeat(): void {
  // A session that Tessary marked disconnected while this one was paused comes back as active.
  db?.query(`UPDATE agent_sessions SET last_heartbeat = ${NOW}, status = 'active' WHERE name = ?1`).run(me.name);
}

function disconnect(): void {
  db?.query("UPDATE agent_sessions SET status = 'disconnected' WHERE name = ?1").run(me.name);
}

interface AgentRow {
  name: string;
  role: string;
  role_description: string | null;
  cwd: string | null;
  last_heartbeat: string;
}

function liveAgents(): AgentRow[] {
  if (!db) return [];
  return db
    .query(
      `SELECT name, role, role_description, cwd, last_heartbeat FROM agent_sessions
       WHERE status = 'active' AND last_heartbeat > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '${LIVE_WINDOW}')
       ORDER BY started_at`,
    )
    .all() as AgentRow[];
}

function sendMessage(to: string, content: string): string {
  if (!db) throw new Error(missingDatabase);
  const recipient = liveAgents().find((agent) => agent.name === to);
  if (!recipient) throw new Error(`No live agent named "${to}". Use list_agents to see who is connected.`);
  const row = db
    .query("INSERT INTO agent_messages (to_session, from_session, content) VALUES (?1, ?2, ?3) RETURNING id")
    .get(to, me.name, content) as { id: number };
  return `Message ${row.id} sent to ${to}.`;
}

const server = new Server(
  { name: "tessary-channel", version: "1.0.0" },
  {
    capabilities: { tools: {}, experimental: { "claude/channel": {} } },
    instructions:
      `You are "${me.name}" (role: ${me.role}) in a group of Claude Code sessions started from Tessary. ` +
      (me.roleDescription ? `Your role: ${me.roleDescription}. ` : "") +
      'Messages from other sessions arrive as <channel source="tessary-channel" from="..."> events; ' +
      "act on them and answer with send_message. Use list_agents to see who is connected.",
  },
);

const TOOLS = [
  {
    name: "list_agents",
    description: "List the agents connected to the channel: name, role, role description and folder.",
    inputSchema: { type: "object" as const, properties: {} },
  },
  {
    name: "send_message",
    description: "Send a task or a message to another agent of the channel, by its name.",
    inputSchema: {
      type: "object" as const,
      properties: {
        to: { type: "string", description: "The receiving agent's name, as list_agents gives it" },
        content: { type: "string", description: "The task or message" },
      },
      required: ["to", "content"],
    },
  },
];

server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: TOOLS }));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const args = (request.params.arguments ?? {}) as Record<string, unknown>;
  try {
    if (!db) throw new Error(missingDatabase);
    if (request.params.name === "list_agents") {
      const agents = liveAgents().map((agent) => ({
        name: agent.name,
        role: agent.role,
        roleDescription: agent.role_description,
        cwd: agent.cwd,
        you: agent.name === me.name,
      }));
      return { content: [{ type: "text", text: JSON.stringify(agents) }] };
    }
    if (request.params.name === "send_message") {
      if (typeof args.to !== "string" || typeof args.content !== "string" || args.content.trim() === "")
        throw new Error("send_message needs the texts to and content");
      return { content: [{ type: "text", text: sendMessage(args.to, args.content) }] };
    }
    throw new Error(`Unknown tool: ${request.params.name}`);
  } catch (error) {
    return { content: [{ type: "text", text: (error as Error).message }], isError: true };
  }
});

interface MessageRow {
  id: number;
  from_session: string;
  content: string;
}

let delivering = false;
async function deliverPending(): Promise<void> {
  if (!db || delivering) return;
  delivering = true;
  try {
    const pending = db
      .query("SELECT id, from_session, content FROM agent_messages WHERE to_session = ?1 AND status = 'pending' ORDER BY id")
      .all(me.name) as MessageRow[];
    for (const message of pending) {
      await server.notification({
        method: "notifications/claude/channel",
        params: { content: message.content, meta: { from: message.from_session, message_id: String(message.id) } },
      });
      db.query(`UPDATE agent_messages SET status = 'delivered', delivered_at = ${NOW} WHERE id = ?1`).run(message.id);
    }
  } finally {
    delivering = false;
  }
}

function shutdown(): void {
  try {
    disconnect();
  } finally {
    process.exit(0);
  }
}

process.stdin.on("end", shutdown);
process.on("SIGTERM", shutdown);
process.on("SIGINT", shutdown);
register();
const timers = [setInterval(heartbeat, HEARTBEAT_MS)];
// Messages are pushed only once Claude Code has finished the handshake.
server.oninitialized = () => {
  timers.push(
    setInterval(() => void deliverPending().catch((error) => console.error("tessary-channel:", error)), POLL_MS),
  );
};
server.onclose = () => {
  timers.forEach(clearInterval);
  shutdown();
};
await server.connect(new StdioServerTransport());
