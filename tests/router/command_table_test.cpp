// Holds the command table against the full command list (names, keys in reading order, kinds,
// optional marks, injected arguments, modes), and lists the commands whose family has not bound
// its operations yet. That list shrinks to empty as the families land.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/router.hpp"

namespace tessary::app {
namespace {

// The expected text of each command in table order: its name, its arguments in reading order, and
// " async" for the asynchronous mode. An argument is a key and a kind, with ? if it may be left
// out, as in "get_git_log(path text, limit u32?) async". The injected app and window have no kind,
// and a command without arguments has no parentheses. A command that is added, moved or changed in
// the table needs the same change here. Adjacent literals join into one entry, so a comma left out
// would merge two commands.
const std::vector<std::string> kCommandList = {
    "show_library_window(app) async",
    "show_palette_window(app) async",
    "hide_palette_window(app) async",
    "hide_palette_window_no_restore(app) async",
    "resize_palette_window(app, width f64, height f64) async",
    "paste_to_active_app(app, text text) async",
    "register_shortcut(app, shortcut text) async",
    "register_library_shortcut(app, shortcut text) async",
    "unregister_shortcut(app, shortcut text) async",
    "unregister_all_shortcuts(app) async",
    "is_shortcut_registered(app, shortcut text) async",
    "open_accessibility_settings async",
    "test_shortcut_permission(app) async",
    "test_accessibility_permission async",
    "request_accessibility_permission async",
    "test_full_disk_access async",
    "open_full_disk_access_settings async",
    "toggle_tray_panel(app, anchorX f64, anchorY f64, anchorW f64) async",
    "hide_tray_panel(app)",
    "get_upcoming_schedules(limit u64)",
    "enable_rounded_corners(app, window, offsetX f64?, offsetY f64?)",
    "enable_palette_style(app, window, cornerRadius f64?)",
    "enable_modern_window_style(app, window, cornerRadius f64?, offsetX f64?, offsetY f64?)",
    "reposition_traffic_lights(app, window, offsetX f64?, offsetY f64?)",
    "set_panel_style(app, window)",
    "show_without_activating(app, window)",
    "set_window_opacity(app, window, opacity f64)",
    "show_toast(app, message text, toastType text?) async",
    "check_update_with_channel(channel text) async",
    "get_snippets(folderId text?) async",
    "get_snippet(id text)",
    "create_snippet(input CreateSnippetInput)",
    "update_snippet(id text, input UpdateSnippetInput)",
    "delete_snippet(id text)",
    "toggle_snippet_pin(id text)",
    "get_folders",
    "get_folder(id text)",
    "create_folder(input CreateFolderInput)",
    "update_folder(id text, input UpdateFolderInput)",
    "delete_folder(id text)",
    "get_folder_snippet_count(id text)",
    "get_tags",
    "get_tag(id text)",
    "create_tag(input CreateTagInput)",
    "update_tag(id text, input UpdateTagInput)",
    "delete_tag(id text)",
    "get_tag_snippet_count(id text)",
    "get_settings",
    "update_settings(input UpdateSettingsInput)",
    "reset_settings",
    "clear_all_data",
    "import_data(importData ImportData)",
    "search_snippets(query text) async",
    "record_usage(input RecordUsageInput)",
    "get_recent_snippets(limit i32)",
    "get_pinned_snippets",
    "get_snippets_by_tag(tagId text)",
    "export_folder_content(folderId text)",
    "import_pack_content(content CommandPackContent)",
    "save_installed_pack(packInfo InstalledPackInfo)",
    "get_installed_packs",
    "remove_installed_pack(id text)",
    "remove_installed_pack_by_folder(folderId text)",
    "get_current_owner",
    "set_current_user(userId text, email text?, displayName text?)",
    "clear_current_user",
    "get_unclaimed_data_counts",
    "claim_local_data(userId text)",
    "delete_unclaimed_data",
    "read_directory(path text, showHidden flag)",
    "read_file_content(path text)",
    "write_file_content(path text, content text)",
    "get_file_bookmarks",
    "add_file_bookmark(name text, path text, isDir flag)",
    "remove_file_bookmark(id text)",
    "analyze_shell_history",
    "get_schedules",
    "create_schedule(input CreateScheduleInput)",
    "update_schedule(id text, input UpdateScheduleInput)",
    "delete_schedule(id text)",
    "toggle_schedule(id text)",
    "run_schedule_now(id text, app) async",
    "cancel_schedule_execution(scheduleId text)",
    "get_running_schedule_ids",
    "get_running_schedule_snapshots",
    "get_schedule_executions(scheduleId text, limit i64?, offset i64?)",
    "clear_schedule_executions(scheduleId text)",
    "confirm_schedule_execution(scheduleId text, approved flag)",
    "get_system_timezone",
    "compute_next_cron_runs(cronExpression text, timezone text?, count u64?)",
    "get_flow_groups",
    "create_flow_group(name text)",
    "rename_flow_group(id text, name text)",
    "delete_flow_group(id text)",
    "detect_agent_from_command(command text)",
    "schedule_chat_cli(provider text, prompt text) async",
    "get_long_running_schedule_ids",
    "scan_agent_sessions(agentType text?, projectPath text?, limit u64?) async",
    "get_agent_session_detail(sessionFile text) async",
    "get_agent_usage_summary(sinceDays u32?, projectPath text?) async",
    "get_agent_stats_cache async",
    "get_tracked_projects",
    "get_live_agent_cost(agentType text, workingDirectory text, sessionFile text?) async",
    "get_session_timeline(sessionFile text) async",
    "get_live_session_timeline(agentType text, workingDirectory text) async",
    "get_live_session_files async",
    "map_pids_to_session_files(pids list of u32) async",
    "get_enriched_session_detail(sessionFile text) async",
    "get_session_names",
    "set_session_name(sessionId text, name text)",
    "get_claude_usage async",
    "get_copilot_usage async",
    "get_codex_usage async",
    "detect_agent_versions(forceRefresh flag) async",
    "detect_claude_buddy async",
    "check_claude_bridge_status",
    "install_claude_bridge",
    "uninstall_claude_bridge",
    "read_claude_context(shellPid u32) async",
    "check_mcp_status",
    "install_mcp_to_claude",
    "uninstall_mcp_from_claude",
    "get_mcp_config_json",
    "open_mcp_config_file(configPath text)",
    "get_git_status(path text) async",
    "get_git_log(path text, limit u32?) async",
    "get_git_diff(repoRoot text, filePath text) async",
    "open_diff_window(app, repoRoot text, filePath text) async",
    "get_commit_files(repoPath text, commitHash text) async",
    "get_commit_diff(repoPath text, commitHash text, filePath text) async",
    "open_commit_diff_window(app, repoPath text, commitHash text, filePath text) async",
    "get_channel_agents",
    "get_channel_stats",
    "check_channel_status async",
    "install_channel_to_claude async",
    "uninstall_channel_from_claude",
    "check_channel_plugins",
    "create_spec(sessionId text, contentMd text, projectPath text?, title text?, source text?)",
    "update_spec(specId text, contentMd text)",
    "get_spec_by_session(sessionId text, projectPath text?)",
    "list_specs(projectPath text)",
    "get_verification_by_spec(specId text)",
    "collect_verification_data(specId text, sessionFile text, projectPath text?, language text?) async",
    "run_verification(specId text, sessionId text, prompt text) async",
    "optimize_spec(content text, language text?) async",
    "list_design_docs(projectSlug text)",
    "rename_spec(specId text, title text)",
    "save_status_overrides(verificationId text, overridesJson text)",
    "byok_set_key(provider text, key text) async",
    "byok_key_status async",
    "byok_delete_key(provider text) async",
    "store_launch_config_secrets(configId text, values VariableValues) async",
    "read_launch_config_secrets(configId text) async",
    "delete_launch_config_secrets(configId text) async",
    "byok_chat(provider text, model text?, system text?, messages list of ChatMessage, maxTokens u32?, temperature "
    "f32?) async",
    "create_terminal_session(app, shell text?, cwd text?, name text?, env map of text?)",
    "write_to_terminal(sessionId text, data text)",
    "resize_terminal(sessionId text, cols u16, rows u16)",
    "close_terminal_session(sessionId text)",
    "get_terminal_sessions",
    "detect_session_agent(sessionId text)",
    "check_process_alive(pid u32)",
    "get_host_agent_context",
    "read_clipboard_file_paths",
    "read_clipboard_image",
};

// Commands with no operation bound yet: each answers unbound_command_text() and nothing else.
const std::vector<std::string_view> kNotYetBound = {
};

// The list is written by hand and not derived from the table, so a change to a command's name,
// arguments or mode shows up as a difference here.
TEST(CommandTable, MatchesTheCommandListExactly) {
  // Compares the lengths first and stops on a mismatch, which reads more easily than the
  // difference between two long lists. A comma left out of the list is caught here as well.
  ASSERT_EQ(kCommandList.size(), kCommandCount);
  std::vector<std::string> described;
  // Each spec is turned into the notation of the list, so one text comparison covers the name, the
  // keys, the kinds, the optional marks and the mode together.
  for (const CommandSpec& spec : command_table()) described.push_back(describe_command(spec));
  // Vectors compare entry by entry, so the same commands in another order fail too.
  EXPECT_EQ(described, kCommandList);
}

// A separate hold on the mode: making a command asynchronous or synchronous, or adding an
// asynchronous one, means changing this number along with the list above.
TEST(CommandTable, HasFiftyNineAsynchronousCommands) {
  // Kept in a variable so that begin and end belong to the same object.
  const auto table = command_table();
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const CommandSpec& s) { return s.mode == Mode::kAsync; }), 59);
}

// Both commands can return a large part of the library, since get_snippets may be called without a
// folder, so neither may go back to the synchronous mode.
TEST(CommandTable, AnswersTheWholeLibraryOffTheMainThread) {
  for (const std::string_view name : {"get_snippets", "search_snippets"}) {
    const auto index = find_command(name);
    // The lookup gives an empty optional for an unknown name, so the test has to stop here before
    // the index is used.
    ASSERT_TRUE(index.has_value()) << name;
    EXPECT_EQ(command_table()[*index].mode, Mode::kAsync) << name;
  }
}

// Ties the lookup by name to the table's order, since callers use the index it returns to reach
// into the table.
TEST(CommandTable, EveryNameIsFoundAtItsOwnPosition) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    // An empty result never equals a number, so a name that is not found fails here. So does a
    // name used twice: if it stood at positions 3 and 8, one lookup could not give both.
    EXPECT_EQ(find_command(command_table()[i].name), i) << command_table()[i].name;
  }
}

// Fails in both directions: when a command has no operation and is not listed, and when a listed
// command has been bound but its name was left in the list.
TEST(CommandTable, UnboundCommandsAreListedInOnePlace) {
  // Declared before the router that uses it, so that it is destroyed after it.
  Runtime runtime(1, 1);
  Router router(runtime);
  // Binds the operations of the whole program, as opposed to the few that a single test may bind
  // for itself. Without this call the router would have nothing bound.
  bind_all_commands(router);
  // The order counts as well, so names go into kNotYetBound in the order the router reports them.
  // While that list is empty, one command without an operation is enough to fail.
  EXPECT_EQ(router.list_unbound_commands(), kNotYetBound);
}

// Nothing answers on behalf of an operation that does not exist: an unbound command fails, either
// on its arguments or with the unbound text, and never succeeds.
TEST(CommandTable, UnboundCommandsNeverPretendToSucceed) {
  Runtime runtime(2, 1);
  Router router(runtime);
  bind_all_commands(router);
  // A set for the lookup in the loop below. While kNotYetBound is empty, each command is skipped,
  // and the checks take effect for a name as soon as it is listed.
  const std::set<std::string_view> unbound(kNotYetBound.begin(), kNotYetBound.end());
  for (const CommandSpec& spec : command_table()) {
    if (!unbound.contains(spec.name)) continue;
    // Sends no arguments at all, so a command that requires one may already fail while its
    // arguments are read.
    auto answer = router.call(spec.name, Json::object());
    ASSERT_FALSE(answer) << spec.name;
    // Injected arguments do not come from the caller and optional ones may be absent, so neither
    // counts. For example, get_snippet(id text) needs an argument, while get_snippets(folderId
    // text?) and hide_tray_panel(app) do not.
    const bool needs_argument = std::any_of(spec.args().begin(), spec.args().end(),
                                            [](const ArgSpec& a) { return !is_injected(a.kind) && !a.optional; });
    // With a required argument absent, the error may be about that argument, so the exact text is
    // checked just for commands that can be called with nothing.
    if (!needs_argument) {
      EXPECT_EQ(answer.error(), unbound_command_text(spec.name));
    }
  }
}

}  // namespace
}  // namespace tessary::app
