// Schedule-server installation commands; a module of its own so the settings view loads it on first use.
import { invoke } from "../bridge";
import type { JsonRecord } from "./types";

export const mcpApi = {
  checkStatus: () => invoke<JsonRecord>("check_mcp_status"),
  installToClaude: () => invoke<string>("install_mcp_to_claude"),
  uninstallFromClaude: () => invoke<null>("uninstall_mcp_from_claude"),
  getConfigJson: () => invoke<string>("get_mcp_config_json"),
  openConfigFile: (configPath: string) => invoke<null>("open_mcp_config_file", { configPath }),
};
