// What the explorer, the file tabs and the git views decide without drawing: file kinds, which
// file-system events count, which folders are watched, the inline diff, commit ages, status
// letters and the order of working-tree changes.
import { diffLines, type ChangeObject } from "diff";
import type { GitFileChange } from "../../lib/api/git";

export type FileKind = "text" | "source" | "other";

const TEXT_EXTENSIONS = new Set(["md", "txt", "log", "csv", "rst", "org"]);
const SOURCE_EXTENSIONS = new Set(
  "ts tsx js jsx rs py go rb java c cpp h hpp cs swift kt vue svelte sh bash zsh fish lua zig toml yaml yml json css scss html".split(" "),
);
const WATCHED_EXTENSIONS = new Set([
  ...TEXT_EXTENSIONS,
  ...SOURCE_EXTENSIONS,
  ..."xml sql graphql proto dockerfile gitignore env cfg ini conf".split(" "),
]);
const IGNORED_SEGMENTS = new Set(["node_modules", ".git", "target", "dist", "build", ".next", ".nuxt", "__pycache__", ".cache"]);

/** The last path component. */
export function baseName(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const at = trimmed.lastIndexOf("/");
  return at < 0 ? trimmed : trimmed.slice(at + 1);
}

/** The path without its last component; "/" when nothing remains. */
export function parentDir(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "/" : trimmed.slice(0, at);
}

/** A bookmark's name: the last component, "/" for the root. */
export function bookmarkName(path: string): string {
  return baseName(path) || "/";
}

/** Lower-cased; ".env" gives "env", "Makefile" gives "". */
export function extensionOf(path: string): string {
  const name = baseName(path).toLowerCase();
  if (name.startsWith(".") && name.indexOf(".", 1) < 0) return name.slice(1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1);
}

export function fileKind(extension: string | null | undefined): FileKind {
  const lower = (extension ?? "").toLowerCase();
  if (TEXT_EXTENSIONS.has(lower)) return "text";
  if (SOURCE_EXTENSIONS.has(lower)) return "source";
  return "other";
}

/** Whether a file-system event for this path counts for the open tabs. */
export function isWatchedFile(path: string): boolean {
  if (path.split("/").some((segment) => IGNORED_SEGMENTS.has(segment))) return false;
  return WATCHED_EXTENSIONS.has(extensionOf(path));
}

/**
 * The folders to watch for the open files: each file's parent, except "/" and anything inside a
 * dot-folder directly under a home folder (this user's `home`, "/home/<name>", "/Users/<name>").
 */
export function foldersToWatch(filePaths: readonly string[], home: string | null): string[] {
  const folders = new Set<string>();
  const homeDot = home ? `${home.replace(/\/+$/, "")}/.` : null;
  for (const path of filePaths) {
    const folder = parentDir(path);
    if (folder === "/" || /^\/(?:Users|home)\/[^/]+\/\./.test(folder)) continue;
    if (homeDot && folder.startsWith(homeDot)) continue;
    folders.add(folder);
  }
  return [...folders];
}

export const DIFF_LIMIT_CHARS = 5 * 1024 * 1024;
export const NO_COLOURING_ABOVE_CHARS = 1024 * 1024;

export interface DiffLine {
  type: "added" | "removed" | "same";
  oldNumber: number | null;
  newNumber: number | null;
  text: string;
}

export type InlineDiff =
  | { kind: "too-large" }
  | { kind: "equal" }
  | { kind: "changes"; added: number; removed: number; lines: DiffLine[] };

/**
 * The Myers line diff of the text as last loaded or saved against the text being edited. The counts
 * are the changed lines shown, so a last line without a final line feed counts like any other.
 */
export function inlineDiff(original: string, current: string): InlineDiff {
  if (original.length > DIFF_LIMIT_CHARS || current.length > DIFF_LIMIT_CHARS) return { kind: "too-large" };
  if (original === current) return { kind: "equal" };
  const parts: ChangeObject<string>[] = diffLines(original, current);
  const lines: DiffLine[] = [];
  let added = 0;
  let removed = 0;
  let oldNumber = 1;
  let newNumber = 1;
  for (const part of parts) {
    const pieces = part.value.split("\n");
    if (pieces[pieces.length - 1] === "") pieces.pop();
    for (const text of pieces) {
      if (part.added) {
        lines.push({ type: "added", oldNumber: null, newNumber: newNumber++, text });
        added += 1;
      } else if (part.removed) {
        lines.push({ type: "removed", oldNumber: oldNumber++, newNumber: null, text });
        removed += 1;
      }
      else lines.push({ type: "same", oldNumber: oldNumber++, newNumber: newNumber++, text });
    }
  }
  return { kind: "changes", added, removed, lines };
}

/** "+3, -1", "+2", "-4" or "no changes". */
export function diffSummary(added: number, removed: number, none: string): string {
  const parts = [added > 0 ? `+${added}` : "", removed > 0 ? `-${removed}` : ""].filter(Boolean);
  return parts.length > 0 ? parts.join(", ") : none;
}

/** "just now", "5m ago", "3h ago", "2d ago", "1w ago", "4mo ago" for a commit time in seconds. */
export function commitAge(timestampSeconds: number, nowMs: number): string {
  const seconds = Math.max(0, Math.floor(nowMs / 1000 - timestampSeconds));
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  const days = Math.floor(seconds / 86400);
  if (days < 7) return `${days}d ago`;
  if (days < 30) return `${Math.floor(days / 7)}w ago`;
  return `${Math.floor(days / 30)}mo ago`;
}

export interface StatusMark {
  letter: string;
  colour: string;
}

const CHANGE_MARKS: Record<string, StatusMark> = {
  modified: { letter: "M", colour: "blue" },
  added: { letter: "A", colour: "green" },
  deleted: { letter: "D", colour: "red" },
  renamed: { letter: "R", colour: "purple" },
  copied: { letter: "C", colour: "purple" },
  untracked: { letter: "?", colour: "grey" },
  conflict: { letter: "U", colour: "orange" },
  "type-changed": { letter: "T", colour: "yellow" },
  ignored: { letter: "!", colour: "dark-grey" },
};
const COMMIT_FILE_MARKS: Record<string, StatusMark> = {
  added: { letter: "A", colour: "green" },
  deleted: { letter: "D", colour: "red" },
  modified: { letter: "M", colour: "amber" },
  renamed: { letter: "R", colour: "blue" },
  copied: { letter: "C", colour: "blue" },
};

export function changeMark(status: string): StatusMark {
  return CHANGE_MARKS[status] ?? { letter: "?", colour: "grey" };
}

export function commitFileMark(status: string): StatusMark {
  return COMMIT_FILE_MARKS[status] ?? { letter: "?", colour: "grey" };
}

export const CHANGES_PAGE = 200;

/** Tracked changes first, then untracked, each in the order received; the first `shown` of them. */
export function orderedChanges(files: readonly GitFileChange[], shown: number) {
  const tracked = files.filter((file) => file.status !== "untracked");
  const untracked = files.filter((file) => file.status === "untracked");
  const ordered = [...tracked, ...untracked].slice(0, shown);
  return {
    tracked: ordered.filter((file) => file.status !== "untracked"),
    untracked: ordered.filter((file) => file.status === "untracked"),
    untrackedTotal: untracked.length,
    total: files.length,
    shownCount: ordered.length,
  };
}

export interface CommitRecord {
  hash: string;
  shortHash: string;
  message: string;
  author: string;
  timestamp: number;
  body: string;
}

export function matchingCommits(commits: readonly CommitRecord[], filter: string): CommitRecord[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...commits];
  return commits.filter((commit) =>
    [commit.hash, commit.shortHash, commit.message, commit.author].some((field) => field.toLowerCase().includes(needle)),
  );
}

export interface ExplorerEntry {
  name: string;
  path: string;
  isDir: boolean;
  isHidden: boolean;
  extension: string | null;
}

/**
 * The top-level entries a filter keeps: a name containing the text, or an expanded folder some of
 * whose loaded entries (through expanded folders at any depth) match.
 */
export function filterEntries(
  entries: readonly ExplorerEntry[],
  filter: string,
  expanded: ReadonlySet<string>,
  cache: ReadonlyMap<string, readonly ExplorerEntry[]>,
): ExplorerEntry[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...entries];
  const matches = (entry: ExplorerEntry, seen: Set<string>): boolean => {
    if (entry.name.toLowerCase().includes(needle)) return true;
    if (!entry.isDir || !expanded.has(entry.path) || seen.has(entry.path)) return false;
    seen.add(entry.path);
    return (cache.get(entry.path) ?? []).some((child) => matches(child, seen));
  };
  return entries.filter((entry) => matches(entry, new Set()));
}

/** A title cut to its first 47 characters and "..." when it is longer than 50. */
export function shortTitle(text: string): string {
  return text.length > 50 ? `${text.slice(0, 47)}...` : text;
}

/** Read a `read_directory` record defensively. */
export function toExplorerEntry(raw: Record<string, unknown>): ExplorerEntry {
  return {
    name: String(raw.name ?? ""),
    path: String(raw.path ?? ""),
    isDir: raw.isDir === true,
    isHidden: raw.isHidden === true,
    extension: typeof raw.extension === "string" ? raw.extension : null,
  };
}
