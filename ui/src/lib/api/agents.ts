// Command groups of the coding-agent side: session tracking and usage, the status-line bridge,
// the agent channel, specifications with their verification, API keys and model chat, the companion.
import { invoke } from "../bridge";
import type { ChatMessage, JsonRecord } from "./types";

export const agentTrackerApi = {
  scanSessions: (agentType?: string, projectPath?: string, limit?: number) =>
    invoke<JsonRecord[]>("scan_agent_sessions", { agentType, projectPath, limit }),
  getSessionDetail: (sessionFile: string) => invoke<JsonRecord>("get_agent_session_detail", { sessionFile }),
  getUsageSummary: (sinceDays?: number, projectPath?: string) =>
    invoke<JsonRecord>("get_agent_usage_summary", { sinceDays, projectPath }),
  getStatsCache: () => invoke<unknown>("get_agent_stats_cache"),
  getTrackedProjects: () => invoke<JsonRecord[]>("get_tracked_projects"),
  getLiveAgentCost: (agentType: string, workingDirectory: string, sessionFile?: string | null) =>
    invoke<JsonRecord | null>("get_live_agent_cost", {
      agentType,
      workingDirectory,
      sessionFile: sessionFile ?? null,
    }),
  getSessionTimeline: (sessionFile: string) => invoke<JsonRecord[]>("get_session_timeline", { sessionFile }),
  getLiveSessionTimeline: (agentType: string, workingDirectory: string) =>
    invoke<JsonRecord[]>("get_live_session_timeline", { agentType, workingDirectory }),
  getEnrichedSessionDetail: (sessionFile: string) =>
    invoke<JsonRecord>("get_enriched_session_detail", { sessionFile }),
  getLiveSessionFiles: () => invoke<JsonRecord[]>("get_live_session_files"),
  mapPidsToSessionFiles: (pids: number[]) =>
    invoke<Record<string, string>>("map_pids_to_session_files", { pids }),
  getSessionNames: () => invoke<Record<string, string>>("get_session_names"),
  setSessionName: (sessionId: string, name: string) => invoke<null>("set_session_name", { sessionId, name }),
  getClaudeUsage: () => invoke<JsonRecord | null>("get_claude_usage"),
  getCopilotUsage: () => invoke<JsonRecord>("get_copilot_usage"),
  getCodexUsage: () => invoke<JsonRecord | null>("get_codex_usage"),
  checkBridgeStatus: () => invoke<JsonRecord>("check_claude_bridge_status"),
  installBridge: () => invoke<string>("install_claude_bridge"),
  uninstallBridge: () => invoke<null>("uninstall_claude_bridge"),
  readClaudeContext: (shellPid: number) => invoke<JsonRecord | null>("read_claude_context", { shellPid }),
  detectAgentVersions: (forceRefresh = false) =>
    invoke<JsonRecord[]>("detect_agent_versions", { forceRefresh }),
};

export const channelApi = {
  getAgents: () => invoke<JsonRecord[]>("get_channel_agents"),
  getStats: () => invoke<JsonRecord>("get_channel_stats"),
  checkStatus: () => invoke<JsonRecord>("check_channel_status"),
  install: () => invoke<string>("install_channel_to_claude"),
  uninstall: () => invoke<null>("uninstall_channel_from_claude"),
  checkPlugins: () => invoke<JsonRecord>("check_channel_plugins"),
};

/** The variable values of saved agent launch configurations, kept in the desktop's secret store. */
export const launchSecretsApi = {
  store: (configId: string, values: Record<string, string>) =>
    invoke<null>("store_launch_config_secrets", { configId, values }),
  read: (configId: string) => invoke<Record<string, string>>("read_launch_config_secrets", { configId }),
  remove: (configId: string) => invoke<null>("delete_launch_config_secrets", { configId }),
};

export const specApi = {
  createSpec: (sessionId: string, contentMd: string, projectPath?: string, title?: string, source?: string) =>
    invoke<JsonRecord>("create_spec", { sessionId, contentMd, projectPath, title, source }),
  updateSpec: (specId: string, contentMd: string) => invoke<null>("update_spec", { specId, contentMd }),
  getSpecBySession: (sessionId: string, projectPath?: string) =>
    invoke<JsonRecord | null>("get_spec_by_session", { sessionId, projectPath }),
  listSpecs: (projectPath: string) => invoke<JsonRecord[]>("list_specs", { projectPath }),
  getVerificationBySpec: (specId: string) => invoke<JsonRecord | null>("get_verification_by_spec", { specId }),
  collectVerificationData: (specId: string, sessionFile: string, projectPath?: string, language?: string) =>
    invoke<JsonRecord>("collect_verification_data", { specId, sessionFile, projectPath, language }),
  runVerification: (specId: string, sessionId: string, prompt: string) =>
    invoke<JsonRecord>("run_verification", { specId, sessionId, prompt }),
  listDesignDocs: (projectSlug: string) => invoke<JsonRecord[]>("list_design_docs", { projectSlug }),
  renameSpec: (specId: string, title: string) => invoke<null>("rename_spec", { specId, title }),
  optimizeSpec: (content: string, language?: string) => invoke<string>("optimize_spec", { content, language }),
  saveStatusOverrides: (verificationId: string, overridesJson: string) =>
    invoke<null>("save_status_overrides", { verificationId, overridesJson }),
};

export interface ByokChatRequest {
  provider: string;
  model?: string;
  system?: string;
  messages: ChatMessage[];
  maxTokens?: number;
  temperature?: number;
}

export const byokApi = {
  setKey: (provider: string, key: string) => invoke<null>("byok_set_key", { provider, key }),
  keyStatus: () => invoke<{ anthropic: boolean; openai: boolean }>("byok_key_status"),
  deleteKey: (provider: string) => invoke<null>("byok_delete_key", { provider }),
  /** One chat request; the reply text, or an error code such as "NO_API_KEY". */
  chat: (request: ByokChatRequest) => invoke<string>("byok_chat", { ...request }),
};

export const buddyApi = {
  detect: () => invoke<JsonRecord | null>("detect_claude_buddy"),
};
