// The backup file: the whole library with the settings, as pretty JSON. Reading one back checks
// its shape before anything is asked or written; settings in it are never restored.
import type { Settings } from "../../lib/api";
import type { Folder, SnippetWithTags, Tag } from "../palette/types";

export const BACKUP_VERSION = "1.0.1";
export const BACKUP_FILE_FILTER = { name: "JSON", extensions: ["json"] };
export const INVALID_BACKUP_TEXT = "Invalid file format";

export interface BackupFile {
  version: string;
  exportedAt: string;
  snippets: SnippetWithTags[];
  folders: Folder[];
  tags: Tag[];
  settings: Settings;
}

/** "tessary-export-" + the export's UTC date + ".json". */
export function backupFileName(now = new Date()): string {
  return `tessary-export-${now.toISOString().slice(0, 10)}.json`;
}

export function buildBackup(
  library: { snippets: SnippetWithTags[]; folders: Folder[]; tags: Tag[] },
  settings: Settings,
  now = new Date(),
): BackupFile {
  return {
    version: BACKUP_VERSION,
    exportedAt: now.toISOString(),
    snippets: library.snippets,
    folders: library.folders,
    tags: library.tags,
    settings,
  };
}

export function serializeBackup(backup: BackupFile): string {
  return JSON.stringify(backup, null, 2);
}

export interface ReadBackup {
  /** The parsed file, sent to the core unchanged. */
  data: Record<string, unknown>;
  counts: { snippets: number; folders: number; tags: number };
}

const lengthOf = (value: unknown) => (Array.isArray(value) ? value.length : 0);

/** The file's data and counts; throws INVALID_BACKUP_TEXT for text that is not a backup. */
export function readBackupFile(text: string): ReadBackup {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    throw new Error(INVALID_BACKUP_TEXT);
  }
  if (typeof data !== "object" || data === null || Array.isArray(data)) throw new Error(INVALID_BACKUP_TEXT);
  const record = data as Record<string, unknown>;
  const version = record["version"];
  if (version === undefined || version === null || version === "") throw new Error(INVALID_BACKUP_TEXT);
  if (record["snippets"] === undefined || record["snippets"] === null) throw new Error(INVALID_BACKUP_TEXT);
  return {
    data: record,
    counts: { snippets: lengthOf(record["snippets"]), folders: lengthOf(record["folders"]), tags: lengthOf(record["tags"]) },
  };
}
