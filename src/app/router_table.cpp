// The command table itself and its allocation-free lookup.
#include "app/router_table.hpp"

#include <algorithm>
#include <cstring>

namespace tessary::app {
namespace {

// The injected arguments have an empty key because no JSON member supplies them. read_arguments
// skips them but keeps their position, so their slot in CallArgs stays monostate, and
// describe_command prints the kind alone.
constexpr ArgSpec kApp{{}, ArgKind::kApp, false};
constexpr ArgSpec kWindow{{}, ArgKind::kWindow, false};

// The key is kept as a view, not a copy. The table passes string literals, which live as long as
// the program, so the views stay valid.
constexpr ArgSpec required(std::string_view key, ArgKind kind) { return {key, kind, false}; }
// If the request leaves such an argument out or gives null for it, read_arguments goes on without
// an error and the slot stays monostate, so whoever takes the value must check for that first.
constexpr ArgSpec optional(std::string_view key, ArgKind kind) { return {key, kind, true}; }

// Copies the arguments into the entry's fixed storage in the order they are written. That order is
// also the order of the slots in CallArgs: for resize_palette_window the app is at 0, width at 1,
// height at 2, and arg_count ends as 3. Moving an argument in the table therefore moves its slot
// too.
constexpr CommandSpec make_command(std::string_view name, Mode mode, std::initializer_list<ArgSpec> args) {
  CommandSpec spec{name, mode, {}, 0};
  // An entry with more arguments than arg_storage can hold does not compile, because a write past
  // the end is not allowed while the constexpr table is evaluated.
  for (const ArgSpec& arg : args) spec.arg_storage[spec.arg_count++] = arg;
  return spec;
}

// The default empty list lets a command without arguments be written with its name alone, as
// get_folders is; its arg_count is then 0 and read_arguments accepts whatever JSON comes with it.
constexpr CommandSpec sync_command(std::string_view name, std::initializer_list<ArgSpec> args = {}) {
  return make_command(name, Mode::kSync, args);
}

// The mode is part of the table entry, so switching a command between the two kinds is done by
// changing which helper builds it. describe_command shows the choice as a trailing "async".
constexpr CommandSpec async_command(std::string_view name, std::initializer_list<ArgSpec> args = {}) {
  return make_command(name, Mode::kAsync, args);
}

// clang-format off
constexpr std::array<CommandSpec, kCommandCount> kTable = {{
    // Main window
    async_command("show_library_window", {kApp}),
    // Palette window and focus hand-off
    async_command("show_palette_window", {kApp}),
    async_command("hide_palette_window", {kApp}),
    async_command("hide_palette_window_no_restore", {kApp}),
    async_command("resize_palette_window", {kApp, required("width", ArgKind::kF64), required("height", ArgKind::kF64)}),
    // Paste into the window that was in front
    async_command("paste_to_active_app", {kApp, required("text", ArgKind::kText)}),
    // Global shortcuts
    async_command("register_shortcut", {kApp, required("shortcut", ArgKind::kText)}),
    async_command("register_library_shortcut", {kApp, required("shortcut", ArgKind::kText)}),
    async_command("unregister_shortcut", {kApp, required("shortcut", ArgKind::kText)}),
    async_command("unregister_all_shortcuts", {kApp}),
    async_command("is_shortcut_registered", {kApp, required("shortcut", ArgKind::kText)}),
    // Permission checks
    async_command("open_accessibility_settings"),
    async_command("test_shortcut_permission", {kApp}),
    async_command("test_accessibility_permission"),
    async_command("request_accessibility_permission"),
    async_command("test_full_disk_access"),
    async_command("open_full_disk_access_settings"),
    // Menu-bar icon and tray panel
    async_command("toggle_tray_panel", {kApp, required("anchorX", ArgKind::kF64), required("anchorY", ArgKind::kF64), required("anchorW", ArgKind::kF64)}),
    sync_command("hide_tray_panel", {kApp}),
    sync_command("get_upcoming_schedules", {required("limit", ArgKind::kU64)}),
    // Native window styling, on the calling window
    sync_command("enable_rounded_corners", {kApp, kWindow, optional("offsetX", ArgKind::kF64), optional("offsetY", ArgKind::kF64)}),
    sync_command("enable_palette_style", {kApp, kWindow, optional("cornerRadius", ArgKind::kF64)}),
    sync_command("enable_modern_window_style", {kApp, kWindow, optional("cornerRadius", ArgKind::kF64), optional("offsetX", ArgKind::kF64), optional("offsetY", ArgKind::kF64)}),
    sync_command("reposition_traffic_lights", {kApp, kWindow, optional("offsetX", ArgKind::kF64), optional("offsetY", ArgKind::kF64)}),
    sync_command("set_panel_style", {kApp, kWindow}),
    sync_command("show_without_activating", {kApp, kWindow}),
    sync_command("set_window_opacity", {kApp, kWindow, required("opacity", ArgKind::kF64)}),
    // Toasts
    async_command("show_toast", {kApp, required("message", ArgKind::kText), optional("toastType", ArgKind::kText)}),
    // Update check
    async_command("check_update_with_channel", {required("channel", ArgKind::kText)}),
    // Snippet library
    // The two that answer the whole library (100,000 records take seconds) run off the main
    // thread, which would otherwise hold every window's frames until they answer.
    async_command("get_snippets", {optional("folderId", ArgKind::kText)}),
    sync_command("get_snippet", {required("id", ArgKind::kText)}),
    sync_command("create_snippet", {required("input", ArgKind::kCreateSnippetInput)}),
    sync_command("update_snippet", {required("id", ArgKind::kText), required("input", ArgKind::kUpdateSnippetInput)}),
    sync_command("delete_snippet", {required("id", ArgKind::kText)}),
    sync_command("toggle_snippet_pin", {required("id", ArgKind::kText)}),
    sync_command("get_folders"),
    sync_command("get_folder", {required("id", ArgKind::kText)}),
    sync_command("create_folder", {required("input", ArgKind::kCreateFolderInput)}),
    sync_command("update_folder", {required("id", ArgKind::kText), required("input", ArgKind::kUpdateFolderInput)}),
    sync_command("delete_folder", {required("id", ArgKind::kText)}),
    sync_command("get_folder_snippet_count", {required("id", ArgKind::kText)}),
    sync_command("get_tags"),
    sync_command("get_tag", {required("id", ArgKind::kText)}),
    sync_command("create_tag", {required("input", ArgKind::kCreateTagInput)}),
    sync_command("update_tag", {required("id", ArgKind::kText), required("input", ArgKind::kUpdateTagInput)}),
    sync_command("delete_tag", {required("id", ArgKind::kText)}),
    sync_command("get_tag_snippet_count", {required("id", ArgKind::kText)}),
    sync_command("get_settings"),
    sync_command("update_settings", {required("input", ArgKind::kUpdateSettingsInput)}),
    sync_command("reset_settings"),
    sync_command("clear_all_data"),
    sync_command("import_data", {required("importData", ArgKind::kImportData)}),
    async_command("search_snippets", {required("query", ArgKind::kText)}),
    sync_command("record_usage", {required("input", ArgKind::kRecordUsageInput)}),
    sync_command("get_recent_snippets", {required("limit", ArgKind::kI32)}),
    sync_command("get_pinned_snippets"),
    sync_command("get_snippets_by_tag", {required("tagId", ArgKind::kText)}),
    sync_command("export_folder_content", {required("folderId", ArgKind::kText)}),
    sync_command("import_pack_content", {required("content", ArgKind::kCommandPackContent)}),
    sync_command("save_installed_pack", {required("packInfo", ArgKind::kInstalledPackInfo)}),
    sync_command("get_installed_packs"),
    sync_command("remove_installed_pack", {required("id", ArgKind::kText)}),
    sync_command("remove_installed_pack_by_folder", {required("folderId", ArgKind::kText)}),
    sync_command("get_current_owner"),
    sync_command("set_current_user", {required("userId", ArgKind::kText), optional("email", ArgKind::kText), optional("displayName", ArgKind::kText)}),
    sync_command("clear_current_user"),
    sync_command("get_unclaimed_data_counts"),
    sync_command("claim_local_data", {required("userId", ArgKind::kText)}),
    sync_command("delete_unclaimed_data"),
    sync_command("read_directory", {required("path", ArgKind::kText), required("showHidden", ArgKind::kFlag)}),
    sync_command("read_file_content", {required("path", ArgKind::kText)}),
    sync_command("write_file_content", {required("path", ArgKind::kText), required("content", ArgKind::kText)}),
    sync_command("get_file_bookmarks"),
    sync_command("add_file_bookmark", {required("name", ArgKind::kText), required("path", ArgKind::kText), required("isDir", ArgKind::kFlag)}),
    sync_command("remove_file_bookmark", {required("id", ArgKind::kText)}),
    sync_command("analyze_shell_history"),
    // Scheduler
    sync_command("get_schedules"),
    sync_command("create_schedule", {required("input", ArgKind::kCreateScheduleInput)}),
    sync_command("update_schedule", {required("id", ArgKind::kText), required("input", ArgKind::kUpdateScheduleInput)}),
    sync_command("delete_schedule", {required("id", ArgKind::kText)}),
    sync_command("toggle_schedule", {required("id", ArgKind::kText)}),
    async_command("run_schedule_now", {required("id", ArgKind::kText), kApp}),
    sync_command("cancel_schedule_execution", {required("scheduleId", ArgKind::kText)}),
    sync_command("get_running_schedule_ids"),
    sync_command("get_running_schedule_snapshots"),
    sync_command("get_schedule_executions", {required("scheduleId", ArgKind::kText), optional("limit", ArgKind::kI64), optional("offset", ArgKind::kI64)}),
    sync_command("clear_schedule_executions", {required("scheduleId", ArgKind::kText)}),
    sync_command("confirm_schedule_execution", {required("scheduleId", ArgKind::kText), required("approved", ArgKind::kFlag)}),
    sync_command("get_system_timezone"),
    sync_command("compute_next_cron_runs", {required("cronExpression", ArgKind::kText), optional("timezone", ArgKind::kText), optional("count", ArgKind::kU64)}),
    sync_command("get_flow_groups"),
    sync_command("create_flow_group", {required("name", ArgKind::kText)}),
    sync_command("rename_flow_group", {required("id", ArgKind::kText), required("name", ArgKind::kText)}),
    sync_command("delete_flow_group", {required("id", ArgKind::kText)}),
    sync_command("detect_agent_from_command", {required("command", ArgKind::kText)}),
    async_command("schedule_chat_cli", {required("provider", ArgKind::kText), required("prompt", ArgKind::kText)}),
    sync_command("get_long_running_schedule_ids"),
    // Agent session tracker
    async_command("scan_agent_sessions", {optional("agentType", ArgKind::kText), optional("projectPath", ArgKind::kText), optional("limit", ArgKind::kU64)}),
    async_command("get_agent_session_detail", {required("sessionFile", ArgKind::kText)}),
    async_command("get_agent_usage_summary", {optional("sinceDays", ArgKind::kU32), optional("projectPath", ArgKind::kText)}),
    async_command("get_agent_stats_cache"),
    sync_command("get_tracked_projects"),
    async_command("get_live_agent_cost", {required("agentType", ArgKind::kText), required("workingDirectory", ArgKind::kText), optional("sessionFile", ArgKind::kText)}),
    async_command("get_session_timeline", {required("sessionFile", ArgKind::kText)}),
    async_command("get_live_session_timeline", {required("agentType", ArgKind::kText), required("workingDirectory", ArgKind::kText)}),
    async_command("get_live_session_files"),
    async_command("map_pids_to_session_files", {required("pids", ArgKind::kListU32)}),
    async_command("get_enriched_session_detail", {required("sessionFile", ArgKind::kText)}),
    sync_command("get_session_names"),
    sync_command("set_session_name", {required("sessionId", ArgKind::kText), required("name", ArgKind::kText)}),
    async_command("get_claude_usage"),
    async_command("get_copilot_usage"),
    async_command("get_codex_usage"),
    async_command("detect_agent_versions", {required("forceRefresh", ArgKind::kFlag)}),
    async_command("detect_claude_buddy"),
    // Coding-agent integrations
    sync_command("check_claude_bridge_status"),
    sync_command("install_claude_bridge"),
    sync_command("uninstall_claude_bridge"),
    async_command("read_claude_context", {required("shellPid", ArgKind::kU32)}),
    sync_command("check_mcp_status"),
    sync_command("install_mcp_to_claude"),
    sync_command("uninstall_mcp_from_claude"),
    sync_command("get_mcp_config_json"),
    sync_command("open_mcp_config_file", {required("configPath", ArgKind::kText)}),
    async_command("get_git_status", {required("path", ArgKind::kText)}),
    async_command("get_git_log", {required("path", ArgKind::kText), optional("limit", ArgKind::kU32)}),
    async_command("get_git_diff", {required("repoRoot", ArgKind::kText), required("filePath", ArgKind::kText)}),
    async_command("open_diff_window", {kApp, required("repoRoot", ArgKind::kText), required("filePath", ArgKind::kText)}),
    async_command("get_commit_files", {required("repoPath", ArgKind::kText), required("commitHash", ArgKind::kText)}),
    async_command("get_commit_diff", {required("repoPath", ArgKind::kText), required("commitHash", ArgKind::kText), required("filePath", ArgKind::kText)}),
    async_command("open_commit_diff_window", {kApp, required("repoPath", ArgKind::kText), required("commitHash", ArgKind::kText), required("filePath", ArgKind::kText)}),
    sync_command("get_channel_agents"),
    sync_command("get_channel_stats"),
    async_command("check_channel_status"),
    async_command("install_channel_to_claude"),
    sync_command("uninstall_channel_from_claude"),
    sync_command("check_channel_plugins"),
    sync_command("create_spec", {required("sessionId", ArgKind::kText), required("contentMd", ArgKind::kText), optional("projectPath", ArgKind::kText), optional("title", ArgKind::kText), optional("source", ArgKind::kText)}),
    sync_command("update_spec", {required("specId", ArgKind::kText), required("contentMd", ArgKind::kText)}),
    sync_command("get_spec_by_session", {required("sessionId", ArgKind::kText), optional("projectPath", ArgKind::kText)}),
    sync_command("list_specs", {required("projectPath", ArgKind::kText)}),
    sync_command("get_verification_by_spec", {required("specId", ArgKind::kText)}),
    async_command("collect_verification_data", {required("specId", ArgKind::kText), required("sessionFile", ArgKind::kText), optional("projectPath", ArgKind::kText), optional("language", ArgKind::kText)}),
    async_command("run_verification", {required("specId", ArgKind::kText), required("sessionId", ArgKind::kText), required("prompt", ArgKind::kText)}),
    async_command("optimize_spec", {required("content", ArgKind::kText), optional("language", ArgKind::kText)}),
    sync_command("list_design_docs", {required("projectSlug", ArgKind::kText)}),
    sync_command("rename_spec", {required("specId", ArgKind::kText), required("title", ArgKind::kText)}),
    sync_command("save_status_overrides", {required("verificationId", ArgKind::kText), required("overridesJson", ArgKind::kText)}),
    async_command("byok_set_key", {required("provider", ArgKind::kText), required("key", ArgKind::kText)}),
    async_command("byok_key_status"),
    async_command("byok_delete_key", {required("provider", ArgKind::kText)}),
    async_command("store_launch_config_secrets", {required("configId", ArgKind::kText), required("values", ArgKind::kVariableValues)}),
    async_command("read_launch_config_secrets", {required("configId", ArgKind::kText)}),
    async_command("delete_launch_config_secrets", {required("configId", ArgKind::kText)}),
    async_command("byok_chat", {required("provider", ArgKind::kText), optional("model", ArgKind::kText), optional("system", ArgKind::kText), required("messages", ArgKind::kListChatMessage), optional("maxTokens", ArgKind::kU32), optional("temperature", ArgKind::kF32)}),
    // Terminal sessions
    sync_command("create_terminal_session", {kApp, optional("shell", ArgKind::kText), optional("cwd", ArgKind::kText), optional("name", ArgKind::kText), optional("env", ArgKind::kEnvironmentVariables)}),
    sync_command("write_to_terminal", {required("sessionId", ArgKind::kText), required("data", ArgKind::kText)}),
    sync_command("resize_terminal", {required("sessionId", ArgKind::kText), required("cols", ArgKind::kU16), required("rows", ArgKind::kU16)}),
    sync_command("close_terminal_session", {required("sessionId", ArgKind::kText)}),
    sync_command("get_terminal_sessions"),
    sync_command("detect_session_agent", {required("sessionId", ArgKind::kText)}),
    sync_command("check_process_alive", {required("pid", ArgKind::kU32)}),
    sync_command("get_host_agent_context"),
    sync_command("read_clipboard_file_paths"),
    sync_command("read_clipboard_image"),
}};
// clang-format on

// Positions in kTable sorted by name length, then bytes; bucket_start[n] is the first position of
// the names of length n.
struct LookupIndex {
  // One byte holds a position in kTable, which keeps the index small but limits the table.
  // bucket_start must also hold kCommandCount itself as an end mark, so the count may not pass
  // 255; the casts in build_index would drop the higher bits without an error.
  std::array<std::uint8_t, kCommandCount> order{};
  // There is one entry for each length from 0 to kMaxNameLength + 1. The extra last one is the end
  // of the longest bucket, so find_command can read bucket_start[length + 1] for every length it
  // accepts. With a limit of 32 that makes 34 entries, 0 to 33.
  std::array<std::uint8_t, kMaxNameLength + 2> bucket_start{};
};

// Starts from the table's own order, sorts the positions rather than the entries, then sweeps once
// over the sorted positions to note where each length begins. kTable itself keeps its order, so
// positions handed out by find_command still match command_table().
constexpr LookupIndex build_index() {
  LookupIndex index;
  for (std::size_t i = 0; i < kCommandCount; ++i) index.order[i] = static_cast<std::uint8_t>(i);
  // Length is compared first so that names of one length stand next to each other and form a
  // bucket. Bytes decide within a length, which places equal names side by side; names_are_valid
  // depends on that to find duplicates.
  std::sort(index.order.begin(), index.order.end(), [](std::uint8_t a, std::uint8_t b) {
    const std::string_view x = kTable[a].name, y = kTable[b].name;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  // position is not reset between lengths. It only moves forward, so the whole sweep passes over
  // the sorted names once.
  std::size_t position = 0;
  // A length that no name has gets the same start as the next length, which makes its bucket
  // empty. The shortest names are get_tag (7), get_tags (8) and byok_chat (9), so the starts for 0
  // to 7 are 0, then 1 for length 8, 2 for 9 and 3 for 10. The round for kMaxNameLength + 1 runs
  // past the last name and stores kCommandCount as the final end.
  for (std::size_t length = 0; length <= kMaxNameLength + 1; ++length) {
    while (position < kCommandCount && kTable[index.order[position]].name.size() < length) ++position;
    index.bucket_start[length] = static_cast<std::uint8_t>(position);
  }
  return index;
}

// Being constexpr, the index is built by the compiler and needs no work at start-up. It has to
// come after kTable, whose names it reads, and before the check below, which walks the sorted
// order.
constexpr LookupIndex kIndex = build_index();

// Checks the rules that find_command builds on: each name's length lies within the bucket range,
// and no two entries share a name. It also holds the names to one spelling style.
constexpr bool names_are_valid() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const std::string_view name = kTable[i].name;
    // This also catches a kCommandCount larger than the number of entries written in kTable: the
    // entries left over are value-initialised with an empty name, and a length of 0 is below the
    // minimum. Too many entries fail earlier, as excess initialisers of the array.
    if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return false;
    for (char c : name) {
      // Digits, capitals and hyphens are all refused, so a new command whose name holds a digit
      // does not build unless this rule is widened.
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    // Neighbours are compared in sorted order, not in table order. Equal names have the same
    // length and the same bytes, so the sort leaves them adjacent and one pass finds them wherever
    // they stand in kTable. With a duplicate, find_command would only ever return one of the two
    // entries.
    if (i > 0 && kTable[kIndex.order[i]].name == kTable[kIndex.order[i - 1]].name) return false;
  }
  return true;
}

// A breach stops the build, so the lookup does not have to check the table at run time. The bounds
// in the message are written by hand and must be changed together with kMinNameLength and
// kMaxNameLength.
static_assert(names_are_valid(), "command names are unique lower-case snake_case of 7 to 32 bytes");

}  // namespace

// Gives the short type name that describe_command prints. The views point to string literals, so
// callers may keep them.
std::string_view arg_kind_name(ArgKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point to
  // this switch when a kind is added.
  switch (kind) {
    case ArgKind::kApp:
      return "app";
    case ArgKind::kWindow:
      return "window";
    case ArgKind::kText:
      return "text";
    case ArgKind::kFlag:
      return "flag";
    case ArgKind::kI32:
      return "i32";
    case ArgKind::kI64:
      return "i64";
    case ArgKind::kU16:
      return "u16";
    case ArgKind::kU32:
      return "u32";
    case ArgKind::kU64:
      return "u64";
    case ArgKind::kF32:
      return "f32";
    case ArgKind::kF64:
      return "f64";
    // The lists and the environment map are described by their shape, while the record kinds below
    // give their type's name.
    case ArgKind::kListU32:
      return "list of u32";
    case ArgKind::kListChatMessage:
      return "list of ChatMessage";
    case ArgKind::kCreateSnippetInput:
      return "CreateSnippetInput";
    case ArgKind::kUpdateSnippetInput:
      return "UpdateSnippetInput";
    case ArgKind::kCreateFolderInput:
      return "CreateFolderInput";
    case ArgKind::kUpdateFolderInput:
      return "UpdateFolderInput";
    case ArgKind::kCreateTagInput:
      return "CreateTagInput";
    case ArgKind::kUpdateTagInput:
      return "UpdateTagInput";
    case ArgKind::kUpdateSettingsInput:
      return "UpdateSettingsInput";
    case ArgKind::kImportData:
      return "ImportData";
    case ArgKind::kRecordUsageInput:
      return "RecordUsageInput";
    case ArgKind::kCommandPackContent:
      return "CommandPackContent";
    case ArgKind::kInstalledPackInfo:
      return "InstalledPackInfo";
    case ArgKind::kCreateScheduleInput:
      return "CreateScheduleInput";
    case ArgKind::kUpdateScheduleInput:
      return "UpdateScheduleInput";
    case ArgKind::kEnvironmentVariables:
      return "map of text";
    case ArgKind::kVariableValues:
      return "VariableValues";
  }
  // Reached only by a value that matches none of the enumerators above, such as one made by a
  // cast.
  return "unknown";
}

// The span looks straight into the static table and copies nothing, so it stays valid for the
// whole run. Its extent is part of the type, and an index from find_command can be used on it
// directly.
std::span<const CommandSpec, kCommandCount> command_table() {
  return std::span<const CommandSpec, kCommandCount>(kTable);
}

// Goes straight to the bucket of the name's length and compares bytes only there. For
// "get_folder", of 10 bytes, the bucket covers the sorted positions 3 to 8: create_tag,
// delete_tag, get_folder, list_specs, show_toast and update_tag. The third comparison matches. The
// match is exact, so a name in another case is not found.
std::optional<std::size_t> find_command(std::string_view name) {
  const std::size_t length = name.size();
  // This check must come before bucket_start is read: the name comes from the caller, and a longer
  // one would index past the end of the array. It also turns away an empty name, so memcmp below
  // is not given a null pointer from an empty view.
  if (length < kMinNameLength || length > kMaxNameLength) return std::nullopt;
  // An empty bucket has equal start and end, so the loop does not run and the name is reported as
  // unknown.
  for (std::size_t i = kIndex.bucket_start[length]; i < kIndex.bucket_start[length + 1]; ++i) {
    // i counts in sorted order; the caller needs the place in kTable, so the entry of order is
    // what gets compared and returned.
    const std::size_t position = kIndex.order[i];
    // Every name in the bucket has exactly this length, so comparing that many bytes settles
    // equality and reads past neither view. Neither name needs a terminating zero.
    if (std::memcmp(kTable[position].name.data(), name.data(), length) == 0) return position;
  }
  return std::nullopt;
}

// Writes an entry as one line of text. get_git_log becomes "get_git_log(path text, limit u32?)
// async": arguments in table order, a question mark after an optional one, and the mode at the
// end. A sync command without arguments, such as get_tags, gives just its name.
std::string describe_command(const CommandSpec& spec) {
  std::string text(spec.name);
  if (spec.arg_count > 0) {
    text += '(';
    for (std::size_t i = 0; i < spec.arg_count; ++i) {
      const ArgSpec& arg = spec.arg_storage[i];
      if (i > 0) text += ", ";
      // An injected argument has no key to print, so enable_palette_style starts with "(app,
      // window, " before its first keyed argument.
      if (!is_injected(arg.kind)) {
        text += arg.key;
        text += ' ';
      }
      text += arg_kind_name(arg.kind);
      if (arg.optional) text += '?';
    }
    text += ')';
  }
  // Sync commands get no suffix, so the text shows the mode only when it is async.
  if (spec.mode == Mode::kAsync) text += " async";
  return text;
}

}  // namespace tessary::app
