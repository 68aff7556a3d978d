// The scheduler's records as they cross the command interface: a schedule, one run of it, a flow
// group, the time-out policy, and the create and update inputs (the update with seven clearable
// fields). The scheduler builds them from rows and applies the inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/record_json.hpp"

namespace tessary::models {

// The values 0, 1 and 2 index the names below, and enum_name does so without a bounds check. A new
// or moved enumerator needs the same change in that list.
enum class TimeoutMode : std::uint8_t { kTotal, kIdle, kNone };

template <>
struct EnumTraits<TimeoutMode> {
  // Reading JSON accepts only these spellings: "Idle" fails with a message listing all three.
  // Stored text takes another path, timeout_mode_from_db_str, where "Idle" becomes total.
  static constexpr std::array<std::string_view, 3> names = {"total", "idle", "none"};
};

// The stored text of `timeout_mode`: exactly "idle" or "none" give those modes; every other text
// (empty, "total", other case, surrounding blanks) gives total. Never fails.
TimeoutMode timeout_mode_from_db_str(std::string_view text);

// "total", "idle" or "none".
constexpr std::string_view timeout_mode_text(TimeoutMode mode) { return enum_name(mode); }

// A whole schedule. The initial values apply to records built in code; when one is read from JSON,
// each member that is not optional must have its key, so a missing retryCount is an error and not
// 0.
struct ScheduledCommand {
  std::string id;
  std::string name;
  std::string command;
  std::optional<std::string> snippet_id;
  std::string working_directory;
  std::string cron_expression;
  bool is_enabled = true;
  std::int64_t timeout_seconds = 300;
  bool require_confirm = false;
  std::optional<std::string> env_vars;
  std::int32_t retry_count = 0;
  std::int64_t retry_interval_seconds = 60;
  bool notify_on_success = false;
  bool notify_on_failure = true;
  std::string owner_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_run_at;
  std::optional<std::int64_t> next_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> timezone;
  std::optional<std::string> on_success_schedule_id;
  std::optional<std::string> on_failure_schedule_id;
  std::optional<std::string> condition_command;
  std::int64_t condition_timeout_seconds = 30;
  std::optional<std::string> flow_group_id;
  // The coordinates should stay finite: to_json_value writes NaN or infinity as null, and null
  // cannot be read back into a plain double. Whole numbers are accepted, so 3 reads as 3.0.
  double flow_x = 0.0;
  double flow_y = 0.0;
  std::optional<std::string> failure_pattern;
  bool failure_pattern_is_regex = false;
  // An enumeration here, but plain text in the two inputs, so an unknown word fails the reading of
  // this record and passes the reading of an input.
  TimeoutMode timeout_mode = TimeoutMode::kTotal;
  std::int64_t idle_timeout_seconds = 180;
  double long_run_multiplier = 2.0;

  bool operator==(const ScheduledCommand&) const = default;
};

template <>
struct RecordTraits<ScheduledCommand> {
  using S = ScheduledCommand;
  static constexpr std::string_view name = "ScheduledCommand";
  static constexpr auto fields() {
    // The keys are spelled out separately from the members: renaming a member leaves the JSON
    // alone, while moving an entry changes the written order and the positional form.
    return std::make_tuple(
        field("id", &S::id), field("name", &S::name), field("command", &S::command), field("snippetId", &S::snippet_id),
        field("workingDirectory", &S::working_directory), field("cronExpression", &S::cron_expression),
        field("isEnabled", &S::is_enabled), field("timeoutSeconds", &S::timeout_seconds),
        field("requireConfirm", &S::require_confirm), field("envVars", &S::env_vars),
        field("retryCount", &S::retry_count), field("retryIntervalSeconds", &S::retry_interval_seconds),
        field("notifyOnSuccess", &S::notify_on_success), field("notifyOnFailure", &S::notify_on_failure),
        field("ownerId", &S::owner_id), field("createdAt", &S::created_at), field("updatedAt", &S::updated_at),
        field("lastRunAt", &S::last_run_at), field("nextRunAt", &S::next_run_at), field("lastStatus", &S::last_status),
        field("timezone", &S::timezone), field("onSuccessScheduleId", &S::on_success_schedule_id),
        field("onFailureScheduleId", &S::on_failure_schedule_id), field("conditionCommand", &S::condition_command),
        field("conditionTimeoutSeconds", &S::condition_timeout_seconds), field("flowGroupId", &S::flow_group_id),
        field("flowX", &S::flow_x), field("flowY", &S::flow_y), field("failurePattern", &S::failure_pattern),
        field("failurePatternIsRegex", &S::failure_pattern_is_regex), field("timeoutMode", &S::timeout_mode),
        field("idleTimeoutSeconds", &S::idle_timeout_seconds), field("longRunMultiplier", &S::long_run_multiplier));
  }
};

struct ScheduleExecution {
  std::string id;
  std::string schedule_id;
  std::int64_t started_at = 0;
  // Not optional, so a run built without an end time is written with 0 and not null.
  std::int64_t finished_at = 0;
  std::int64_t duration_ms = 0;
  // No value is written as null, which keeps it apart from exit code 0.
  std::optional<std::int32_t> exit_code;
  // The suffix matters: stdout and stderr are macros in the C standard library's stdio header, so
  // members with those bare names could be rewritten by the preprocessor. The JSON keys are still
  // stdout and stderr.
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  std::string status;
  std::int32_t attempt = 1;
  std::string trigger_source;
  std::optional<std::string> parent_execution_id;
  std::int32_t chain_depth = 0;
  std::optional<std::string> condition_output;

  bool operator==(const ScheduleExecution&) const = default;
};

template <>
struct RecordTraits<ScheduleExecution> {
  using E = ScheduleExecution;
  static constexpr std::string_view name = "ScheduleExecution";
  static constexpr auto fields() {
    return std::make_tuple(
        field("id", &E::id), field("scheduleId", &E::schedule_id), field("startedAt", &E::started_at),
        field("finishedAt", &E::finished_at), field("durationMs", &E::duration_ms), field("exitCode", &E::exit_code),
        field("stdout", &E::stdout_text), field("stderr", &E::stderr_text), field("status", &E::status),
        field("attempt", &E::attempt), field("triggerSource", &E::trigger_source),
        field("parentExecutionId", &E::parent_execution_id), field("chainDepth", &E::chain_depth),
        field("conditionOutput", &E::condition_output));
  }
};

struct FlowGroup {
  std::string id;
  std::string name;
  std::string owner_id;
  std::int64_t created_at = 0;

  bool operator==(const FlowGroup&) const = default;
};

template <>
struct RecordTraits<FlowGroup> {
  static constexpr std::string_view name = "FlowGroup";
  static constexpr auto fields() {
    // All four keys are required on reading, since no member is optional.
    return std::make_tuple(field("id", &FlowGroup::id), field("name", &FlowGroup::name),
                           field("ownerId", &FlowGroup::owner_id), field("createdAt", &FlowGroup::created_at));
  }
};

// The input of create_schedule: name, command and cronExpression are required; the scheduler
// fills every other key that is not given with its own default.
struct CreateScheduleInput {
  // Required means that the key is present with a string: an empty name still passes the reading.
  std::string name;
  std::string command;
  std::optional<std::string> snippet_id;
  std::optional<std::string> working_directory;
  std::string cron_expression;
  std::optional<std::string> timezone;
  // Takes integer tokens only: 300 is read, while 300.0 and "300" are refused. Zero and negative
  // numbers pass the reading.
  std::optional<std::int64_t> timeout_seconds;
  // Three states: true, false and not given. Testing the optional itself only tells whether a
  // value was given, so a given false shows only in the contained value.
  std::optional<bool> require_confirm;
  std::optional<std::string> env_vars;
  std::optional<std::int32_t> retry_count;
  std::optional<std::int64_t> retry_interval_seconds;
  std::optional<bool> notify_on_success;
  std::optional<bool> notify_on_failure;
  std::optional<std::string> on_success_schedule_id;
  std::optional<std::string> on_failure_schedule_id;
  std::optional<std::string> condition_command;
  std::optional<std::int64_t> condition_timeout_seconds;
  std::optional<std::string> flow_group_id;
  std::optional<double> flow_x;
  std::optional<double> flow_y;
  std::optional<std::string> failure_pattern;
  std::optional<bool> failure_pattern_is_regex;
  std::optional<std::string> timeout_mode;  // carried as text; the scheduler interprets it
  std::optional<std::int64_t> idle_timeout_seconds;
  std::optional<double> long_run_multiplier;

  bool operator==(const CreateScheduleInput&) const = default;
};

// Every key optional; the seven Clearable keys keep (absent), clear (null) or set (a text).
struct UpdateScheduleInput {
  // For a plain optional, null reads the same as a missing key, so null cannot clear the name.
  std::optional<std::string> name;
  std::optional<std::string> command;
  // For example, {} leaves this not given, {"snippetId":null} makes is_cleared() true, and
  // {"snippetId":"a"} makes is_set() true with "a" as the value.
  Clearable<std::string> snippet_id;
  std::optional<std::string> working_directory;
  std::optional<std::string> cron_expression;
  std::optional<std::string> timezone;
  std::optional<std::int64_t> timeout_seconds;
  std::optional<bool> require_confirm;
  Clearable<std::string> env_vars;
  std::optional<std::int32_t> retry_count;
  std::optional<std::int64_t> retry_interval_seconds;
  std::optional<bool> notify_on_success;
  std::optional<bool> notify_on_failure;
  Clearable<std::string> on_success_schedule_id;
  Clearable<std::string> on_failure_schedule_id;
  Clearable<std::string> condition_command;
  std::optional<std::int64_t> condition_timeout_seconds;
  Clearable<std::string> flow_group_id;
  std::optional<double> flow_x;
  std::optional<double> flow_y;
  Clearable<std::string> failure_pattern;
  std::optional<bool> failure_pattern_is_regex;
  std::optional<std::string> timeout_mode;
  std::optional<std::int64_t> idle_timeout_seconds;
  std::optional<double> long_run_multiplier;

  // Clearable compares its given flag too, so an update that clears a field is unequal to one that
  // does not mention it.
  bool operator==(const UpdateScheduleInput&) const = default;
};

// The two inputs share their 25 keys in one order.
template <typename Input>
constexpr auto schedule_input_fields() {
  using I = Input;
  // One list fits both structs because they use the same member names; the type of each member
  // then decides how null is read. The positional form needs all 25 values, so in an update array
  // a null at a Clearable position clears the field, and there is no way to keep it.
  return std::make_tuple(
      field("name", &I::name), field("command", &I::command), field("snippetId", &I::snippet_id),
      field("workingDirectory", &I::working_directory), field("cronExpression", &I::cron_expression),
      field("timezone", &I::timezone), field("timeoutSeconds", &I::timeout_seconds),
      field("requireConfirm", &I::require_confirm), field("envVars", &I::env_vars),
      field("retryCount", &I::retry_count), field("retryIntervalSeconds", &I::retry_interval_seconds),
      field("notifyOnSuccess", &I::notify_on_success), field("notifyOnFailure", &I::notify_on_failure),
      field("onSuccessScheduleId", &I::on_success_schedule_id),
      field("onFailureScheduleId", &I::on_failure_schedule_id), field("conditionCommand", &I::condition_command),
      field("conditionTimeoutSeconds", &I::condition_timeout_seconds), field("flowGroupId", &I::flow_group_id),
      field("flowX", &I::flow_x), field("flowY", &I::flow_y), field("failurePattern", &I::failure_pattern),
      field("failurePatternIsRegex", &I::failure_pattern_is_regex), field("timeoutMode", &I::timeout_mode),
      field("idleTimeoutSeconds", &I::idle_timeout_seconds), field("longRunMultiplier", &I::long_run_multiplier));
}

// Missing keys are reported in field order: {} fails on name, and {"name":"a"} fails on command.
template <>
struct RecordTraits<CreateScheduleInput> {
  static constexpr std::string_view name = "CreateScheduleInput";
  static constexpr auto fields() { return schedule_input_fields<CreateScheduleInput>(); }
};

// No field is required, so {} reads successfully as an update that gives nothing. This record can
// only be read: append_json and to_json_value have no branch for Clearable, so writing it does not
// compile.
template <>
struct RecordTraits<UpdateScheduleInput> {
  static constexpr std::string_view name = "UpdateScheduleInput";
  static constexpr auto fields() { return schedule_input_fields<UpdateScheduleInput>(); }
};

}  // namespace tessary::models
