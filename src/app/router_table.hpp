// The one table of the command interface: every command's name, its arguments in reading order
// (camelCase key, kind, required or optional, or injected), and whether it runs on the calling
// thread or as a task on the worker pool. Fixed at build time; operations are bound separately
// (router.hpp), so no family edits this table to plug in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::app {

enum class ArgKind : std::uint8_t {
  // Injected: never read from the argument object.
  kApp,
  kWindow,
  // Read from the argument object; the order matches the alternatives of ArgValue.
  kText,
  kFlag,
  kI32,
  kI64,
  kU16,
  kU32,
  kU64,
  kF32,
  kF64,
  kListU32,
  kListChatMessage,
  kCreateSnippetInput,
  kUpdateSnippetInput,
  kCreateFolderInput,
  kUpdateFolderInput,
  kCreateTagInput,
  kUpdateTagInput,
  kUpdateSettingsInput,
  kImportData,
  kRecordUsageInput,
  kCommandPackContent,
  kInstalledPackInfo,
  kCreateScheduleInput,
  kUpdateScheduleInput,
  kEnvironmentVariables,
  kVariableValues,
};

inline constexpr std::size_t kArgKindCount = static_cast<std::size_t>(ArgKind::kVariableValues) + 1;

constexpr bool is_injected(ArgKind kind) { return kind == ArgKind::kApp || kind == ArgKind::kWindow; }

// The kind as the command list spells it: "text", "u32", "list of ChatMessage", "CreateSnippetInput".
std::string_view arg_kind_name(ArgKind kind);

struct ArgSpec {
  std::string_view key;  // empty for injected arguments
  ArgKind kind = ArgKind::kText;
  bool optional = false;
};

enum class Mode : std::uint8_t { kSync, kAsync };

inline constexpr std::size_t kMaxArgs = 6;

struct CommandSpec {
  std::string_view name;
  Mode mode = Mode::kSync;
  std::array<ArgSpec, kMaxArgs> arg_storage{};
  std::uint8_t arg_count = 0;

  constexpr std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
};

inline constexpr std::size_t kCommandCount = 165;
inline constexpr std::size_t kMinNameLength = 7;
inline constexpr std::size_t kMaxNameLength = 32;

// Every command, in the order of the families.
std::span<const CommandSpec, kCommandCount> command_table();

// The table position of a name, compared byte for byte. Allocates nothing: the length picks a
// small bucket, whose names are compared with memcmp.
std::optional<std::size_t> find_command(std::string_view name);

// One line per command, as the command list writes it:
// "resize_terminal(sessionId text, cols u16, rows u16)", "show_toast(app, message text, toastType text?) async".
std::string describe_command(const CommandSpec& spec);

}  // namespace tessary::app
