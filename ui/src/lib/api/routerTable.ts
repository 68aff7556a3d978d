// The core router's command table: one line per command, its argument keys in reading order
// with their kind, "?" marking an optional key. Kept beside the groups so a test can hold every
// group to it; update it together with the router.
export const ROUTER_TABLE = `
show_library_window
show_palette_window
hide_palette_window
hide_palette_window_no_restore
resize_palette_window width:f64 height:f64
paste_to_active_app text:text
register_shortcut shortcut:text
register_library_shortcut shortcut:text
unregister_shortcut shortcut:text
unregister_all_shortcuts
is_shortcut_registered shortcut:text
open_accessibility_settings
test_shortcut_permission
test_accessibility_permission
request_accessibility_permission
test_full_disk_access
open_full_disk_access_settings
toggle_tray_panel anchorX:f64 anchorY:f64 anchorW:f64
hide_tray_panel
get_upcoming_schedules limit:u64
enable_rounded_corners offsetX?:f64 offsetY?:f64
enable_palette_style cornerRadius?:f64
enable_modern_window_style cornerRadius?:f64 offsetX?:f64 offsetY?:f64
reposition_traffic_lights offsetX?:f64 offsetY?:f64
set_panel_style
show_without_activating
set_window_opacity opacity:f64
show_toast message:text toastType?:text
check_update_with_channel channel:text
get_snippets folderId?:text
get_snippet id:text
create_snippet input:CreateSnippetInput
update_snippet id:text input:UpdateSnippetInput
delete_snippet id:text
toggle_snippet_pin id:text
get_folders
get_folder id:text
create_folder input:CreateFolderInput
update_folder id:text input:UpdateFolderInput
delete_folder id:text
get_folder_snippet_count id:text
get_tags
get_tag id:text
create_tag input:CreateTagInput
update_tag id:text input:UpdateTagInput
delete_tag id:text
get_tag_snippet_count id:text
get_settings
update_settings input:UpdateSettingsInput
reset_settings
clear_all_data
import_data importData:ImportData
search_snippets query:text
record_usage input:RecordUsageInput
get_recent_snippets limit:i32
get_pinned_snippets
get_snippets_by_tag tagId:text
export_folder_content folderId:text
import_pack_content content:CommandPackContent
save_installed_pack packInfo:InstalledPackInfo
get_installed_packs
remove_installed_pack id:text
remove_installed_pack_by_folder folderId:text
get_current_owner
set_current_user userId:text email?:text displayName?:text
clear_current_user
get_unclaimed_data_counts
claim_local_data userId:text
delete_unclaimed_data
read_directory path:text showHidden:flag
read_file_content path:text
write_file_content path:text content:text
get_file_bookmarks
add_file_bookmark name:text path:text isDir:flag
remove_file_bookmark id:text
analyze_shell_history
get_schedules
create_schedule input:CreateScheduleInput
update_schedule id:text input:UpdateScheduleInput
delete_schedule id:text
toggle_schedule id:text
run_schedule_now id:text
cancel_schedule_execution scheduleId:text
get_running_schedule_ids
get_running_schedule_snapshots
get_schedule_executions scheduleId:text limit?:i64 offset?:i64
clear_schedule_executions scheduleId:text
confirm_schedule_execution scheduleId:text approved:flag
get_system_timezone
compute_next_cron_runs cronExpression:text timezone?:text count?:u64
get_flow_groups
create_flow_group name:text
rename_flow_group id:text name:text
delete_flow_group id:text
detect_agent_from_command command:text
schedule_chat_cli provider:text prompt:text
get_long_running_schedule_ids
scan_agent_sessions agentType?:text projectPath?:text limit?:u64
get_agent_session_detail sessionFile:text
get_agent_usage_summary sinceDays?:u32 projectPath?:text
get_agent_stats_cache
get_tracked_projects
get_live_agent_cost agentType:text workingDirectory:text sessionFile?:text
get_session_timeline sessionFile:text
get_live_session_timeline agentType:text workingDirectory:text
get_live_session_files
map_pids_to_session_files pids:list_of_u32
get_enriched_session_detail sessionFile:text
get_session_names
set_session_name sessionId:text name:text
get_claude_usage
get_copilot_usage
get_codex_usage
detect_agent_versions forceRefresh:flag
detect_claude_buddy
check_claude_bridge_status
install_claude_bridge
uninstall_claude_bridge
read_claude_context shellPid:u32
check_mcp_status
install_mcp_to_claude
uninstall_mcp_from_claude
get_mcp_config_json
open_mcp_config_file configPath:text
get_git_status path:text
get_git_log path:text limit?:u32
get_git_diff repoRoot:text filePath:text
open_diff_window repoRoot:text filePath:text
get_commit_files repoPath:text commitHash:text
get_commit_diff repoPath:text commitHash:text filePath:text
open_commit_diff_window repoPath:text commitHash:text filePath:text
get_channel_agents
get_channel_stats
check_channel_status
install_channel_to_claude
uninstall_channel_from_claude
check_channel_plugins
create_spec sessionId:text contentMd:text projectPath?:text title?:text source?:text
update_spec specId:text contentMd:text
get_spec_by_session sessionId:text projectPath?:text
list_specs projectPath:text
get_verification_by_spec specId:text
collect_verification_data specId:text sessionFile:text projectPath?:text language?:text
run_verification specId:text sessionId:text prompt:text
optimize_spec content:text language?:text
list_design_docs projectSlug:text
rename_spec specId:text title:text
save_status_overrides verificationId:text overridesJson:text
byok_set_key provider:text key:text
byok_key_status
byok_delete_key provider:text
store_launch_config_secrets configId:text values:VariableValues
read_launch_config_secrets configId:text
delete_launch_config_secrets configId:text
byok_chat provider:text model?:text system?:text messages:list_of_ChatMessage maxTokens?:u32 temperature?:f32
create_terminal_session shell?:text cwd?:text name?:text env?:map_of_text
write_to_terminal sessionId:text data:text
resize_terminal sessionId:text cols:u16 rows:u16
close_terminal_session sessionId:text
get_terminal_sessions
detect_session_agent sessionId:text
check_process_alive pid:u32
get_host_agent_context
read_clipboard_file_paths
read_clipboard_image
`;
