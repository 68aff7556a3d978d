// Git views and the diff windows.
import { invoke } from "../bridge";
import type { JsonRecord } from "./types";

export const gitApi = {
  getStatus: (path: string) => invoke<JsonRecord>("get_git_status", { path }),
  getLog: (path: string, limit = 20) => invoke<JsonRecord[]>("get_git_log", { path, limit }),
  getDiff: (repoRoot: string, filePath: string) => invoke<JsonRecord>("get_git_diff", { repoRoot, filePath }),
  openDiffWindow: (repoRoot: string, filePath: string) => invoke<null>("open_diff_window", { repoRoot, filePath }),
  getCommitFiles: (repoPath: string, commitHash: string) =>
    invoke<JsonRecord[]>("get_commit_files", { repoPath, commitHash }),
  getCommitDiff: (repoPath: string, commitHash: string, filePath: string) =>
    invoke<JsonRecord>("get_commit_diff", { repoPath, commitHash, filePath }),
  openCommitDiffWindow: (repoPath: string, commitHash: string, filePath: string) =>
    invoke<null>("open_commit_diff_window", { repoPath, commitHash, filePath }),
};
