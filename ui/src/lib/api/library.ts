// Command groups of the snippet library: snippets, folders, tags, settings, search, usage,
// clipboard hand-off, the signed-in owner, files and bookmarks, packs and the data section.
// Each function only builds the arguments; answers and error texts pass through unchanged.
import { invoke, type ReplyText } from "../bridge";
import type { JsonRecord, Settings, UpdateSettingsInput } from "./types";

export const snippetsApi = {
  getAll: (folderId?: string | null) => invoke<JsonRecord[]>("get_snippets", { folderId }),
  /**
   * The same answer as the reply's JSON text, unread, in the pieces it came in (see `rowsFromReply`);
   * `known` names the mark of the whole answer the page holds (see `InvokeOptions`).
   */
  getAllText: (folderId?: string | null, known?: string | null) =>
    invoke<ReplyText>("get_snippets", { folderId }, { replyPieces: true, known }),
  getById: (id: string) => invoke<JsonRecord>("get_snippet", { id }),
  create: (input: JsonRecord) => invoke<JsonRecord>("create_snippet", { input }),
  update: (id: string, input: JsonRecord) => invoke<JsonRecord>("update_snippet", { id, input }),
  delete: (id: string) => invoke<null>("delete_snippet", { id }),
  togglePin: (id: string) => invoke<boolean>("toggle_snippet_pin", { id }),
};

export const foldersApi = {
  getAll: () => invoke<JsonRecord[]>("get_folders"),
  getById: (id: string) => invoke<JsonRecord>("get_folder", { id }),
  create: (input: JsonRecord) => invoke<JsonRecord>("create_folder", { input }),
  update: (id: string, input: JsonRecord) => invoke<JsonRecord>("update_folder", { id, input }),
  delete: (id: string) => invoke<null>("delete_folder", { id }),
  getSnippetCount: (id: string) => invoke<number>("get_folder_snippet_count", { id }),
};

export const tagsApi = {
  getAll: () => invoke<JsonRecord[]>("get_tags"),
  getById: (id: string) => invoke<JsonRecord>("get_tag", { id }),
  create: (input: JsonRecord) => invoke<JsonRecord>("create_tag", { input }),
  update: (id: string, input: JsonRecord) => invoke<JsonRecord>("update_tag", { id, input }),
  delete: (id: string) => invoke<null>("delete_tag", { id }),
  getSnippetCount: (id: string) => invoke<number>("get_tag_snippet_count", { id }),
};

export const settingsApi = {
  get: () => invoke<Settings>("get_settings"),
  update: (input: UpdateSettingsInput) => invoke<Settings>("update_settings", { input }),
  reset: () => invoke<Settings>("reset_settings"),
};

export const searchApi = {
  search: (query: string) => invoke<JsonRecord[]>("search_snippets", { query }),
  /** The same answer as the reply's JSON text, unread, in the pieces it came in (see `getAllText`). */
  searchText: (query: string, wanted?: () => boolean, known?: string | null) =>
    invoke<ReplyText>("search_snippets", { query }, { replyPieces: true, wanted, known }),
  getRecent: (limit = 10) => invoke<JsonRecord[]>("get_recent_snippets", { limit }),
  getPinned: () => invoke<JsonRecord[]>("get_pinned_snippets"),
  getByTag: (tagId: string) => invoke<JsonRecord[]>("get_snippets_by_tag", { tagId }),
};

export const usageApi = {
  record: (snippetId: string, action: string) =>
    invoke<null>("record_usage", { input: { snippetId, action } }),
};

export const clipboardApi = {
  pasteToActiveApp: (text: string) => invoke<null>("paste_to_active_app", { text }),
};

export const userContextApi = {
  getCurrentOwner: () => invoke<string>("get_current_owner"),
  setCurrentUser: (userId: string, email?: string | null, displayName?: string | null) =>
    invoke<null>("set_current_user", { userId, email, displayName }),
  clearCurrentUser: () => invoke<null>("clear_current_user"),
  getUnclaimedDataCounts: () => invoke<JsonRecord>("get_unclaimed_data_counts"),
  claimLocalData: (userId: string) => invoke<JsonRecord>("claim_local_data", { userId }),
  deleteUnclaimedData: () => invoke<null>("delete_unclaimed_data"),
};

export const explorerApi = {
  readDirectory: (path: string, showHidden: boolean) =>
    invoke<JsonRecord[]>("read_directory", { path, showHidden }),
  getFileBookmarks: () => invoke<JsonRecord[]>("get_file_bookmarks"),
  addFileBookmark: (name: string, path: string, isDir: boolean) =>
    invoke<JsonRecord>("add_file_bookmark", { name, path, isDir }),
  removeFileBookmark: (id: string) => invoke<null>("remove_file_bookmark", { id }),
};

/** Text files opened and saved by the file tabs. */
export const fileContentApi = {
  read: (path: string) => invoke<string>("read_file_content", { path }),
  write: (path: string, content: string) => invoke<null>("write_file_content", { path, content }),
};

export const packsApi = {
  getInstalled: () => invoke<JsonRecord[]>("get_installed_packs"),
  importContent: (content: JsonRecord) => invoke<JsonRecord>("import_pack_content", { content }),
  saveInstalled: (packInfo: JsonRecord) => invoke<null>("save_installed_pack", { packInfo }),
  exportFolder: (folderId: string) => invoke<JsonRecord>("export_folder_content", { folderId }),
  removeInstalledByFolder: (folderId: string) => invoke<null>("remove_installed_pack_by_folder", { folderId }),
};

export const dataApi = {
  clearAll: () => invoke<null>("clear_all_data"),
  importData: (importData: JsonRecord) => invoke<JsonRecord>("import_data", { importData }),
};

export const shellHistoryApi = {
  analyze: () => invoke<JsonRecord>("analyze_shell_history"),
};
