// Terminal sessions and the clipboard reads of the terminal view.
import { invoke } from "../bridge";
import type { JsonRecord } from "./types";

export const terminalApi = {
  /** `env` variables (shell names to texts) are set in the new shell's environment. */
  createSession: (shell?: string, cwd?: string, name?: string, env?: Record<string, string>) =>
    invoke<JsonRecord>("create_terminal_session", { shell, cwd, name, env }),
  writeToTerminal: (sessionId: string, data: string) => invoke<null>("write_to_terminal", { sessionId, data }),
  resizeTerminal: (sessionId: string, cols: number, rows: number) =>
    invoke<null>("resize_terminal", { sessionId, cols, rows }),
  closeSession: (sessionId: string) => invoke<null>("close_terminal_session", { sessionId }),
  getSessions: () => invoke<JsonRecord[]>("get_terminal_sessions"),
  detectSessionAgent: (sessionId: string) => invoke<JsonRecord | null>("detect_session_agent", { sessionId }),
  checkProcessAlive: (pid: number) => invoke<boolean>("check_process_alive", { pid }),
  readClipboardImage: () => invoke<string | null>("read_clipboard_image"),
  readClipboardFilePaths: () => invoke<string[]>("read_clipboard_file_paths"),
};
