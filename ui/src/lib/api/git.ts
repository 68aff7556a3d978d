// Git views and the diff windows.
import { invoke } from "../bridge";
import type { JsonRecord } from "./types";

/** A changed file of the working tree (`get_git_status`). */
export interface GitFileChange {
  path: string;
  status: string;
  staged: boolean;
  unstaged: boolean;
}

export interface GitStatusInfo {
  isRepo: boolean;
  repoRoot: string;
  branch: string;
  ahead: number;
  behind: number;
  files: GitFileChange[];
}

/** A file a commit changed (`get_commit_files`). */
export interface CommitFileChange {
  path: string;
  status: string;
}

/** One file's change with its old and new text. */
export interface GitDiffResult {
  filePath: string;
  diff: string;
  oldContent: string;
  newContent: string;
  isNewFile: boolean;
  isDeleted: boolean;
  /** Over the core's size cap: no diff or texts, and the file's size in bytes. */
  tooLarge: boolean;
  sizeBytes: number;
}

export const gitApi = {
  getStatus: (path: string) => invoke<GitStatusInfo>("get_git_status", { path }),
  getLog: (path: string, limit = 20) => invoke<JsonRecord[]>("get_git_log", { path, limit }),
  getDiff: (repoRoot: string, filePath: string) => invoke<GitDiffResult>("get_git_diff", { repoRoot, filePath }),
  openDiffWindow: (repoRoot: string, filePath: string) => invoke<null>("open_diff_window", { repoRoot, filePath }),
  getCommitFiles: (repoPath: string, commitHash: string) =>
    invoke<CommitFileChange[]>("get_commit_files", { repoPath, commitHash }),
  getCommitDiff: (repoPath: string, commitHash: string, filePath: string) =>
    invoke<GitDiffResult>("get_commit_diff", { repoPath, commitHash, filePath }),
  openCommitDiffWindow: (repoPath: string, commitHash: string, filePath: string) =>
    invoke<null>("open_commit_diff_window", { repoPath, commitHash, filePath }),
};
