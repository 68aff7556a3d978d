// The nine coding agents the page knows: how each is named, started and what it can do. The core's
// agent registry uses the same ids.

import { shellQuote } from "../terminal/shellText";

export type AgentCapability =
  | "mcp"
  | "hooks"
  | "plugins"
  | "sandbox"
  | "extensions"
  | "acp"
  | "resume"
  | "nonInteractive";

export type AgentCapabilities = Record<AgentCapability, boolean>;

/** Capabilities in the order the settings page shows them, with their labels. */
export const CAPABILITY_LABELS: ReadonlyArray<readonly [AgentCapability, string]> = [
  ["mcp", "MCP"],
  ["hooks", "Hooks"],
  ["plugins", "Plugins"],
  ["sandbox", "Sandbox"],
  ["extensions", "Extensions"],
  ["acp", "ACP"],
  ["resume", "Resume"],
  ["nonInteractive", "Non-Interactive"],
];

export interface LaunchPreset {
  label: string;
  command: string;
  description?: string;
}

export interface CliFlag {
  flag: string;
  description: string;
  hasValue: boolean;
  /** Inserted after the flag when it takes a value; empty otherwise. */
  placeholder: string;
}

export interface ScheduleTemplate {
  label: string;
  command: string;
}

export interface AgentDefinition {
  type: string;
  displayName: string;
  emoji: string;
  binaryName: string;
  /** The variable the agent takes its API key from; empty for none. */
  envKey: string;
  /** The flag that lets the agent act without asking; absent when it has none. */
  autoApproveFlag?: string;
  launchCommand: string;
  /** The command that resumes a session, given its id already quoted for the shell. */
  resumeCommand?: (quotedId: string) => string;
  launchPresets: LaunchPreset[];
  cliFlags: CliFlag[];
  capabilities: AgentCapabilities;
  scheduleTemplates?: ScheduleTemplate[];
}

/** A command with its prompt in double quotes, between the parts before and after it. */
function prompted(before: string, prompt: string, after = ""): string {
  return `${before} "${prompt}"${after ? ` ${after}` : ""}`;
}

// One letter per capability, in CAPABILITY_LABELS order: "y" has it, "-" has not.
function caps(flags: string): AgentCapabilities {
  const entries = CAPABILITY_LABELS.map(([key], index) => [key, flags[index] === "y"] as const);
  return Object.fromEntries(entries) as AgentCapabilities;
}

// A flag row: [flag, description] or [flag, description, placeholder] for a flag taking a value.
type FlagRow = readonly [string, string] | readonly [string, string, string];

function flags(rows: readonly FlagRow[]): CliFlag[] {
  return rows.map(([flag, description, placeholder]) => ({
    flag,
    description,
    hasValue: placeholder !== undefined,
    placeholder: placeholder ?? "",
  }));
}

function presets(rows: ReadonlyArray<readonly [string, string] | readonly [string, string, string]>): LaunchPreset[] {
  return rows.map(([label, command, description]) => (description ? { label, command, description } : { label, command }));
}

const REVIEW = "Review the latest changes in this project and provide a summary of issues found";
const BUG_HUNT = "Analyze the codebase for potential bugs, edge cases, and error handling issues";
const SECURITY = "Scan this project for potential security vulnerabilities and suggest fixes";
const CLAUDE_PRINT = "claude --dangerously-skip-permissions -p";

export const AGENT_DEFINITIONS: readonly AgentDefinition[] = [
  {
    type: "claude-code",
    displayName: "Claude Code",
    emoji: "🤖",
    binaryName: "claude",
    envKey: "ANTHROPIC_API_KEY",
    autoApproveFlag: "--dangerously-skip-permissions",
    launchCommand: "claude",
    resumeCommand: (id) => `claude --resume ${id}`,
    launchPresets: presets([
      ["Default", "claude"],
      ["Auto Mode", "claude --enable-auto-mode", "Classifier filters risky actions, auto-approves safe ones"],
      ["Skip Permissions", "claude --dangerously-skip-permissions"],
      ["Verbose", "claude --verbose"],
    ]),
    cliFlags: flags([
      ["--enable-auto-mode", "Smart auto-approval with safety classifier"],
      ["--dangerously-skip-permissions", "Bypass all permission checks (sandbox only)"],
      ["--permission-mode", "Permission mode of the session", "default / acceptEdits / plan / auto / bypassPermissions / dontAsk"],
      ["--model", "Model of the session", "sonnet / opus"],
      ["--effort", "How hard the model thinks", "low / medium / high / max"],
      ["--max-budget-usd", "Stop once this much is spent (USD)", "5.00"],
      ["--fallback-model", "Model used when the main one is overloaded", "sonnet"],
      ["-c", "Continue the most recent conversation"],
      ["-r", "Resume a conversation by id", "session-id"],
      ["--from-pr", "Resume the session linked to a pull request", "PR number or URL"],
      ["-n", "Name the session", "my-task"],
      ["--fork-session", "Resume into a new session id"],
      ["-w", "Work in a new git worktree", "branch-name"],
      ["-p", "Print the answer and exit (non-interactive)"],
      ["--output-format", "Output format of print mode", "text / json / stream-json"],
      ["--system-prompt", "Replace the system prompt", "prompt text"],
      ["--append-system-prompt", "Add to the system prompt", "extra instructions"],
      ["--json-schema", "JSON Schema the structured answer must match", '\'{"type":"object","properties":{}}\''],
      ["--allowedTools", "Tools allowed without asking", "Bash(git:*) Edit Read"],
      ["--disallowedTools", "Tools that are refused", "Bash Edit"],
      ["--tools", "Limit the built-in tools", "Bash,Edit,Read"],
      ["--mcp-config", "Load MCP servers from a JSON file", "path/to/config.json"],
      ["--strict-mcp-config", "Use only the MCP servers of --mcp-config"],
      ["--add-dir", "Allow tools in another directory", "/path/to/dir"],
      ["--agent", "Run as a named agent", "agent-name"],
      ["--plugin-dir", "Load plugins from a directory", "/path/to/plugins"],
      ["--settings", "Load settings from a file", "path/to/settings.json"],
      ["--verbose", "Show every turn in full"],
      ["--bare", "Minimal mode: skip hooks, LSP, plugins, auto-memory"],
      ["--chrome", "Use the Chrome browser integration"],
      ["--ide", "Connect to an IDE on start"],
    ]),
    capabilities: caps("yy----yy"),
    scheduleTemplates: [
      { label: "Code Review", command: prompted(CLAUDE_PRINT, REVIEW, "--output-format text") },
      {
        label: "Daily Report",
        command: prompted(
          CLAUDE_PRINT,
          "Analyze the git log from the last 24 hours and generate a summary report",
          "--output-format text",
        ),
      },
      {
        label: "Dependency Check",
        command: prompted(
          CLAUDE_PRINT,
          "Check for outdated or vulnerable dependencies and suggest updates",
          "--output-format text",
        ),
      },
    ],
  },
  {
    type: "codex-cli",
    displayName: "Codex CLI",
    emoji: "💬",
    binaryName: "codex",
    envKey: "OPENAI_API_KEY",
    autoApproveFlag: "--full-auto",
    launchCommand: "codex",
    resumeCommand: (id) => `codex resume ${id}`,
    launchPresets: presets([
      ["Default", "codex"],
      ["Full Auto", "codex --full-auto"],
    ]),
    cliFlags: flags([
      ["--full-auto", "Sandboxed auto-execution (workspace-write)"],
      ["-a", "When to ask for approval", "on-request / never"],
      ["-s", "Sandbox policy of commands", "read-only / workspace-write / danger-full-access"],
      ["--dangerously-bypass-approvals-and-sandbox", "Skip all prompts and sandbox (extremely dangerous)"],
      ["-m", "Model to use", "model-name"],
      ["--oss", "Use a local open-source model provider"],
      ["-C", "Working root directory", "/path/to/dir"],
      ["--add-dir", "Another writable directory", "/path/to/dir"],
      ["-c", "Override a configuration value", "key=value"],
      ["-p", "Configuration profile", "profile-name"],
      ["-i", "Attach an image to the first prompt", "image.png"],
      ["--search", "Allow web search"],
      ["--quiet", "Non-interactive, quiet output"],
      ["--no-alt-screen", "Run inline, without the alternate screen"],
    ]),
    capabilities: caps("y--y--yy"),
    scheduleTemplates: [
      {
        label: "Code Review",
        command: prompted(
          "codex --full-auto --quiet",
          "Review the latest changes in this project and summarize issues found",
        ),
      },
      {
        label: "Refactor Suggestions",
        command: prompted("codex --full-auto --quiet", "Analyze the codebase and suggest refactoring opportunities"),
      },
    ],
  },
  {
    type: "gemini-cli",
    displayName: "Gemini CLI",
    emoji: "✨",
    binaryName: "gemini",
    envKey: "GOOGLE_API_KEY",
    autoApproveFlag: "-y",
    launchCommand: "gemini",
    resumeCommand: (id) => `gemini -r ${id}`,
    launchPresets: presets([
      ["Default", "gemini"],
      ["YOLO", "gemini -y"],
      ["Sandbox", "gemini -s"],
      ["ACP Mode", "gemini --acp", "Agent Communication Protocol for full tool access"],
    ]),
    cliFlags: flags([
      ["-y", "YOLO: auto-approve all actions"],
      ["--approval-mode", "Approval mode", "default / auto_edit / yolo / plan"],
      ["-s", "Run tools in a sandbox"],
      ["-m", "Model to use", "model-name"],
      ["-r", "Resume an earlier session", "latest / session-index"],
      ["-p", "Run a prompt non-interactively", "prompt text"],
      ["-i", "Run a prompt, then stay interactive", "prompt text"],
      ["-o", "Output format", "text / json / stream-json"],
      ["--raw-output", "Leave the model's output unfiltered"],
      ["--acp", "Start in Agent Communication Protocol mode"],
      ["-e", "Extensions to use", "ext1,ext2"],
      ["--include-directories", "More directories in the workspace", "/path/to/dir"],
      ["--policy", "Load a policy file", "path/to/policy"],
      ["--allowed-mcp-server-names", "MCP servers allowed", "server1,server2"],
      ["-d", "Debug output"],
    ]),
    capabilities: caps("yyyyyyyy"),
    scheduleTemplates: [
      { label: "Code Review", command: prompted("gemini -p", REVIEW, "-y") },
      { label: "Security Audit", command: prompted("gemini -p", SECURITY, "-y") },
      { label: "ACP Mode", command: prompted("gemini --acp -p", "Run with ACP protocol enabled for full tool access", "-y") },
    ],
  },
  {
    type: "aider",
    displayName: "Aider",
    emoji: "🔧",
    binaryName: "aider",
    envKey: "OPENAI_API_KEY",
    autoApproveFlag: "--yes-always",
    launchCommand: "aider",
    resumeCommand: () => "aider --yes-always",
    launchPresets: presets([
      ["Default", "aider"],
      ["Auto-approve", "aider --yes-always"],
    ]),
    cliFlags: flags([
      ["--yes-always", "Auto-approve all changes"],
      ["--yes", "Answer yes to every question"],
      ["--model", "Main model", "gpt-4o / claude-3.5-sonnet"],
      ["--opus", "Use Claude Opus"],
      ["--sonnet", "Use Claude Sonnet"],
      ["--message", "Send one message and exit", "prompt text"],
      ["--file", "Add a file to edit", "path/to/file"],
      ["--read", "Add a read-only file", "path/to/file"],
      ["--no-auto-commits", "Do not commit changes by itself"],
      ["--dark-mode", "Colours for a dark terminal"],
      ["--no-git", "Work without git"],
    ]),
    capabilities: caps("-------y"),
    scheduleTemplates: [
      { label: "Lint & Fix", command: prompted("aider --yes --message", "Find and fix all linting issues in the codebase") },
      {
        label: "Test Coverage",
        command: prompted("aider --yes --message", "Identify untested code and add missing unit tests"),
      },
    ],
  },
  {
    type: "opencode",
    displayName: "OpenCode",
    emoji: "💻",
    binaryName: "opencode",
    envKey: "ANTHROPIC_API_KEY",
    launchCommand: "opencode",
    launchPresets: presets([["Default", "opencode"]]),
    cliFlags: flags([
      ["-m", "Model as provider/model", "anthropic/claude-sonnet"],
      ["--variant", "Model variant (reasoning effort)", "high / max / minimal"],
      ["-c", "Continue the last session"],
      ["-s", "Continue a session by id", "session-id"],
      ["--fork", "Fork the session when continuing"],
      ["--prompt", "Prompt to start with", "prompt text"],
      ["--agent", "Agent to use", "agent-name"],
      ["--thinking", "Show thinking blocks"],
      ["--port", "Server port", "4096"],
      ["--hostname", "Server host name", "127.0.0.1"],
      ["--mdns", "Announce the server over mDNS"],
      ["--print-logs", "Print logs to stderr"],
      ["--log-level", "Log level", "DEBUG / INFO / WARN / ERROR"],
    ]),
    capabilities: caps("y------y"),
    scheduleTemplates: [
      { label: "Code Review", command: prompted("opencode -p", REVIEW) },
      { label: "Bug Hunt", command: prompted("opencode -p", BUG_HUNT) },
    ],
  },
  {
    type: "crush",
    displayName: "Crush",
    emoji: "💋",
    binaryName: "crush",
    envKey: "ANTHROPIC_API_KEY",
    launchCommand: "crush",
    launchPresets: presets([
      ["Default", "crush"],
      ["YOLO", "crush --yolo"],
    ]),
    cliFlags: flags([
      ["-y", "YOLO: auto-accept all permissions"],
      ["-m", "Large model", "provider/model"],
      ["--small-model", "Small model", "provider/model"],
      ["-C", "Continue the last session"],
      ["-s", "Continue a session by id", "session-id"],
      ["-c", "Working directory", "/path/to/project"],
      ["-D", "Own data directory", "/path/to/.crush"],
      ["-q", "Quiet: no spinner"],
      ["-v", "Show the version"],
      ["-d", "Debug output"],
    ]),
    capabilities: caps("y------y"),
    scheduleTemplates: [
      { label: "Code Review", command: prompted("crush -p", REVIEW) },
      { label: "Bug Hunt", command: prompted("crush -p", BUG_HUNT) },
    ],
  },
  {
    type: "amp",
    displayName: "Amp",
    emoji: "⚡",
    binaryName: "amp",
    envKey: "",
    autoApproveFlag: "--dangerously-allow-all",
    launchCommand: "amp",
    resumeCommand: () => "amp",
    launchPresets: presets([
      ["Default", "amp"],
      ["Allow All", "amp --dangerously-allow-all"],
    ]),
    cliFlags: flags([["--dangerously-allow-all", "Allow all tool use without confirmation"]]),
    capabilities: caps("yy----yy"),
  },
  {
    type: "copilot-cli",
    displayName: "Copilot CLI",
    emoji: "💫",
    binaryName: "copilot",
    envKey: "GITHUB_TOKEN",
    autoApproveFlag: "--yolo",
    launchCommand: "copilot",
    resumeCommand: (id) => `copilot --resume ${id}`,
    launchPresets: presets([
      ["Default", "copilot"],
      ["YOLO", "copilot --yolo"],
    ]),
    cliFlags: flags([
      ["--yolo", "Enable all permissions (full auto)"],
      ["--allow-all", "Allow all tools, paths and addresses"],
      ["--allow-all-tools", "Allow every tool without asking"],
      ["--allow-tool", "Allow the named tools", "Bash,Edit"],
      ["--deny-tool", "Refuse the named tools", "Bash"],
      ["--no-ask-user", "Never stop to ask questions"],
      ["--model", "Model to use", "model-name"],
      ["--effort", "How hard the model thinks", "low / medium / high / xhigh"],
      ["--continue", "Continue the most recent session"],
      ["--resume", "Resume a session", "session-id"],
      ["-i", "Start with a prompt, then stay interactive", "prompt text"],
      ["--output-format", "Output format", "text / json"],
      ["--share", "Save the session as a Markdown file"],
      ["--share-gist", "Share the session as a secret gist"],
      ["--add-dir", "Allow another directory", "/path/to/dir"],
      ["--agent", "Custom agent to use", "agent-name"],
      ["--additional-mcp-config", "More MCP servers as JSON", '\'{"mcpServers":{}}\''],
      ["--enable-all-github-mcp-tools", "Enable every GitHub MCP tool"],
      ["--autopilot", "Keep working without waiting for input"],
      ["--max-autopilot-continues", "Most autopilot continuations", "10"],
    ]),
    capabilities: caps("y-y-y-yy"),
    scheduleTemplates: [
      { label: "Code Review", command: prompted("copilot --yolo -p", REVIEW) },
      { label: "Security Scan", command: prompted("copilot --yolo -p", SECURITY) },
      {
        label: "Test Suggestions",
        command: prompted("copilot --yolo -p", "Identify untested code paths and suggest unit tests to improve coverage"),
      },
    ],
  },
  {
    type: "goose",
    displayName: "Goose",
    emoji: "🪿",
    binaryName: "goose",
    envKey: "OPENAI_API_KEY",
    launchCommand: "goose session",
    resumeCommand: (id) => `goose session resume ${id}`,
    launchPresets: presets([
      ["Default", "goose session"],
      ["Resume Latest", "goose session --resume"],
      ["Serve (ACP)", "goose serve", "Run as ACP daemon for orchestration"],
      ["Doctor", "goose doctor", "Diagnose installation and config"],
    ]),
    cliFlags: flags([
      ["--name", "Name the session", "my-task"],
      ["--resume", "Resume the last session"],
      ["--debug", "Debug output"],
      ["--text", "Prompt to run", "prompt text"],
      ["--instructions", "Run the instructions of a file", "path/to/instructions.md"],
      ["-s", "Stay interactive after running"],
      ["--no-session", "Keep no session file"],
      ["--with-extension", "Add a command extension", "extension-name"],
      ["--with-builtin", "Add built-in extensions", "developer / memory"],
      ["--with-remote-extension", "Add a remote extension by address", "http://localhost:8080/sse"],
    ]),
    capabilities: caps("y---yyyy"),
    scheduleTemplates: [
      {
        label: "Task Runner",
        command: prompted(
          "goose run --text",
          "Check project health: run tests, check for outdated dependencies, and report issues",
          "--no-session",
        ),
      },
      { label: "Code Review", command: prompted("goose run --text", REVIEW, "--no-session") },
      { label: "Doctor", command: "goose doctor" },
    ],
  },
];

export function getAgentDefinition(type: string): AgentDefinition | undefined {
  return AGENT_DEFINITIONS.find((agent) => agent.type === type);
}

/** The agent's name; a type the table does not know is shown as it is. */
export function agentDisplayName(type: string): string {
  return getAgentDefinition(type)?.displayName ?? type;
}

export function agentEmoji(type: string): string {
  return getAgentDefinition(type)?.emoji ?? "🤖";
}

/** The launch command, with the auto-approve flag when asked for and defined; "" for an unknown type. */
export function defaultLaunchCommand(type: string, autoApprove: boolean): string {
  const agent = getAgentDefinition(type);
  if (!agent) return "";
  return autoApprove && agent.autoApproveFlag ? `${agent.launchCommand} ${agent.autoApproveFlag}` : agent.launchCommand;
}

/** The flag that lets the agent act without asking; undefined for an agent without one or unknown. */
export function agentAutoApproveFlag(type: string): string | undefined {
  return getAgentDefinition(type)?.autoApproveFlag;
}

/**
 * The command that resumes session `sessionId` of an agent, with the auto-approve flag when
 * `skipPermissions` and the agent has one; undefined when the agent cannot resume.
 */
export function agentResumeCommand(type: string, sessionId: string, skipPermissions: boolean): string | undefined {
  const agent = getAgentDefinition(type);
  if (!agent?.resumeCommand) return undefined;
  const command = agent.resumeCommand(shellQuote(sessionId));
  return skipPermissions && agent.autoApproveFlag ? `${command} ${agent.autoApproveFlag}` : command;
}

export function agentsWithScheduleTemplates(): AgentDefinition[] {
  return AGENT_DEFINITIONS.filter((agent) => (agent.scheduleTemplates?.length ?? 0) > 0);
}
