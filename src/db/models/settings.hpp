// The user's settings: the single row of `settings` as it crosses the command interface
// (`Settings`, always written with all 43 keys, never null), the update input in which every key
// is optional, the factory values, and the reading of the row itself, where a NULL column (a file
// edited by hand or by another program) reads as that column's default and a value that does not
// fit fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/models/record_json.hpp"

namespace tessary::models {

// X(type, member, key, factory value): the 43 fields in their order. The column of each field is
// its member name. The four JSON documents (layout_presets, channel_role_templates,
// agent_launch_configs, buddy_config) are carried as text, never parsed.
#define TESSARY_SETTINGS_FIELDS(X)                                                     \
  X(std::string, default_action, "defaultAction", "copy")                              \
  X(bool, start_minimized, "startMinimized", false)                                    \
  X(std::string, language, "language", "zh-TW")                                        \
  X(std::string, theme, "theme", "dark")                                               \
  X(std::string, palette_position, "palettePosition", "center")                        \
  X(std::int32_t, window_opacity, "windowOpacity", 100)                                \
  X(std::string, hotkey_open_palette, "hotkeyOpenPalette", "CommandOrControl+Shift+P") \
  X(std::string, hotkey_open_library, "hotkeyOpenLibrary", "CommandOrControl+Shift+O") \
  X(std::string, ai_language, "aiLanguage", "zh-TW")                                   \
  X(bool, ai_enabled, "aiEnabled", true)                                               \
  X(bool, ai_show_data_disclosure, "aiShowDataDisclosure", true)                       \
  X(std::string, ai_provider, "aiProvider", "anthropic")                               \
  X(std::string, ai_model, "aiModel", "")                                              \
  X(std::string, sync_sensitive_mode, "syncSensitiveMode", "redact")                   \
  X(bool, palette_always_show_filter, "paletteAlwaysShowFilter", false)                \
  X(std::string, tray_click_action, "trayClickAction", "open_palette")                 \
  X(std::string, palette_font_scale, "paletteFontScale", "default")                    \
  X(std::string, library_font_scale, "libraryFontScale", "default")                    \
  X(std::string, palette_window_scale, "paletteWindowScale", "default")                \
  X(bool, onboarding_complete, "onboardingComplete", false)                            \
  X(std::string, terminal_shell, "terminalShell", "")                                  \
  X(std::int32_t, terminal_font_size, "terminalFontSize", 14)                          \
  X(bool, agent_tracking_enabled, "agentTrackingEnabled", true)                        \
  X(std::string, agent_claude_code_path, "agentClaudeCodePath", "")                    \
  X(bool, agent_idle_notification, "agentIdleNotification", true)                      \
  X(bool, agent_system_notification, "agentSystemNotification", false)                 \
  X(bool, agent_sound_alert, "agentSoundAlert", false)                                 \
  X(std::string, agent_sound_type, "agentSoundType", "default")                        \
  X(bool, agent_notify_only_background, "agentNotifyOnlyBackground", true)             \
  X(bool, usage_reset_notification, "usageResetNotification", true)                    \
  X(bool, meter_show_context, "meterShowContext", true)                                \
  X(bool, meter_show_five_hour, "meterShowFiveHour", true)                             \
  X(bool, meter_show_seven_day, "meterShowSevenDay", true)                             \
  X(bool, meter_show_copilot_requests, "meterShowCopilotRequests", true)               \
  X(std::string, layout_presets, "layoutPresets", "[]")                                \
  X(std::string, channel_role_templates, "channelRoleTemplates", "[]")                 \
  X(std::string, agent_launch_configs, "agentLaunchConfigs", "[]")                     \
  X(std::string, last_used_agent_type, "lastUsedAgentType", "")                        \
  X(bool, command_notification_enabled, "commandNotificationEnabled", true)            \
  X(std::int32_t, command_notification_threshold, "commandNotificationThreshold", 30)  \
  X(std::string, update_channel, "updateChannel", "stable")                            \
  X(bool, telemetry_enabled, "telemetryEnabled", true)                                 \
  X(std::string, buddy_config, "buddyConfig", "{}")

// The settings record. Default-constructed, it holds the factory values (`Settings::defaults()`).
struct Settings {
#define TESSARY_SETTINGS_MEMBER(type, member, key, factory) type member = factory;
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_MEMBER)
#undef TESSARY_SETTINGS_MEMBER

  // The factory settings that a reset writes over the row.
  static Settings defaults() { return Settings{}; }

  bool operator==(const Settings&) const = default;
};

template <>
struct RecordTraits<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields() {
#define TESSARY_SETTINGS_FIELD(type, member, key, factory) std::make_tuple(field(key, &Settings::member)),
    return std::tuple_cat(TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_FIELD) std::tuple<>{});
#undef TESSARY_SETTINGS_FIELD
  }
};

// Any subset of the settings: an absent key and null both leave the stored value.
struct UpdateSettingsInput {
#define TESSARY_SETTINGS_UPDATE_MEMBER(type, member, key, factory) std::optional<type> member;
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_UPDATE_MEMBER)
#undef TESSARY_SETTINGS_UPDATE_MEMBER

  bool operator==(const UpdateSettingsInput&) const = default;
};

template <>
struct RecordTraits<UpdateSettingsInput> {
  static constexpr std::string_view name = "UpdateSettingsInput";
  static constexpr auto fields() {
#define TESSARY_SETTINGS_UPDATE_FIELD(type, member, key, factory) \
  std::make_tuple(field(key, &UpdateSettingsInput::member)),
    return std::tuple_cat(TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_UPDATE_FIELD) std::tuple<>{});
#undef TESSARY_SETTINGS_UPDATE_FIELD
  }
};

// Overlays every given field of `input` on `settings`.
void apply_settings_update(Settings& settings, const UpdateSettingsInput& input);

// The statements name the 43 columns in field order, except ai_provider and ai_model, which come
// last (positions 41 and 42): "SELECT <the columns> FROM settings WHERE id = 1".
std::string_view settings_select_sql();

// The 43 column names in statement order, separated by ", " (for INSERT and UPDATE statements).
std::string_view settings_column_list();

// Binds the 43 values as ?1 to ?43 in statement order.
void bind_settings(sqlite::Statement& statement, const Settings& settings);

// Reads a row selected by settings_select_sql(). A NULL column gives that column's default (which
// differs from the factory value only for hotkey_open_library: "CommandOrControl+Shift+L"); a
// value of another kind than the column's fails with the column-type error, e.g. "Invalid column
// type Text at index: 5, name: window_opacity", and an integer or flag outside the 32-bit range
// with "Integer 4294967296 out of range at index 5"; the index is the statement position.
Result<Settings> settings_from_row(const sqlite::Statement& row);

// The column default of hotkey_open_library, the one column whose default is not the factory value.
inline constexpr std::string_view kHotkeyOpenLibraryColumnDefault = "CommandOrControl+Shift+L";

}  // namespace tessary::models
