// Setup guides of the schedule server for each agent client: the file to edit, the steps and the
// configuration object to paste, built around the server's path.

export const DEFAULT_MCP_PATH = "~/.local/bin/tessary-mcp";

export interface IntegrationGuide {
  name: string;
  /** The configuration file, or null when it varies by client. */
  file: string | null;
  /** Translation keys of the numbered steps. */
  steps: string[];
  config: unknown;
  docsUrl: string | null;
}

const steps = (client: string, count: number) =>
  Array.from({ length: count }, (_, index) => `integrations.guideStep${client}${index + 1}`);

/** The server path the guides show: the found program, else where the installer puts it. */
export function mcpServerPath(binaryPath: string | null | undefined): string {
  return binaryPath || DEFAULT_MCP_PATH;
}

export function integrationGuides(path: string): IntegrationGuide[] {
  const stdio = { type: "stdio", command: path, args: [] as string[] };
  return [
    {
      name: "Claude Code",
      file: "~/.claude.json",
      steps: steps("ClaudeCode", 4),
      config: { Tessary: stdio },
      docsUrl: "https://docs.anthropic.com/en/docs/claude-code/mcp",
    },
    {
      name: "Cursor",
      file: "~/.cursor/mcp.json",
      steps: steps("Cursor", 3),
      config: { mcpServers: { Tessary: stdio } },
      docsUrl: "https://docs.cursor.com/context/model-context-protocol",
    },
    {
      name: "Windsurf",
      file: "~/.codeium/windsurf/mcp_config.json",
      steps: steps("Windsurf", 3),
      config: { mcpServers: { Tessary: stdio } },
      docsUrl: "https://docs.windsurf.com/windsurf/cascade/mcp",
    },
    {
      name: "Copilot CLI",
      file: "~/.copilot/mcp-config.json",
      steps: steps("CopilotCli", 4),
      config: { mcpServers: { Tessary: { type: "local", command: path, args: [], tools: ["*"] } } },
      docsUrl: "https://docs.github.com/en/copilot/how-tos/use-copilot-agents/use-copilot-cli",
    },
    {
      name: "VS Code (Copilot)",
      file: ".vscode/mcp.json",
      steps: steps("VSCode", 3),
      config: { servers: { Tessary: stdio } },
      docsUrl: "https://code.visualstudio.com/docs/copilot/chat/mcp-servers",
    },
    {
      name: "Other MCP Clients",
      file: null,
      steps: steps("Other", 4),
      config: { command: path, args: [], transport: "stdio" },
      docsUrl: null,
    },
  ];
}

/** The configuration as shown and copied: JSON with two-space indentation. */
export function guideConfigText(guide: IntegrationGuide): string {
  return JSON.stringify(guide.config, null, 2);
}

/** The file name the "Open …" button names, or null when the guide has no such button. */
export function openableFileName(guide: IntegrationGuide): string | null {
  if (!guide.file?.startsWith("~")) return null;
  return guide.file.split("/").pop() ?? null;
}

export const MCP_TOOLS: ReadonlyArray<readonly [string, string]> = [
  ["list_schedules", "integrations.toolListSchedules"],
  ["create_schedule", "integrations.toolCreateSchedule"],
  ["update_schedule", "integrations.toolUpdateSchedule"],
  ["delete_schedule", "integrations.toolDeleteSchedule"],
  ["toggle_schedule", "integrations.toolToggleSchedule"],
  ["get_executions", "integrations.toolGetExecutions"],
  ["run_now", "integrations.toolRunNow"],
];
