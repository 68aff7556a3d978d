// The nine coding agents the page knows: how each is named, started and what it can do. The core's
// agent registry uses the same ids.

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

export function agentsWithScheduleTemplates(): AgentDefinition[] {
  return AGENT_DEFINITIONS.filter((agent) => (agent.scheduleTemplates?.length ?? 0) > 0);
}
