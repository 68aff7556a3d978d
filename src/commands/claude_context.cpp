/*
 * Walks from a shell's pid down two levels of the process table and turns the first usable JSON
 * snapshot named after one of those pids into a ClaudeContext. read_claude_context drives this:
 * get_child_pids supplies the candidates, read_snapshot loads a file with its age, and
 * parse_context picks out the fields. The process table is shared by callers behind one mutex and
 * reused for a short time, so a process that has just started can stay unseen until the table is
 * read again. Missing or wrongly typed data ends as empty optionals, which to_json writes as null.
 */
#include "commands/claude_context.hpp"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>

#include "commands/claude_status_folder.hpp"
#include "common/file_text.hpp"
#include "common/utf8.hpp"
#include "terminal/process_table.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using ProcessPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A table exactly this old is already replaced, since get_child_pids compares with >=. One lookup
// asks for children several times, and these calls normally share a single read.
constexpr auto kTableLifetime = std::chrono::seconds(5);
// The limit is inclusive and ages are cut to whole seconds: 300.9 s counts as 300 and passes, 301
// s does not.
constexpr std::int64_t kFreshSeconds = 300;
// A status snapshot is a few kilobytes; this leaves room for long model names and many fields.
constexpr std::size_t kMaxSnapshotBytes = 256 * 1024;

// The steady clock keeps the lifetime right when the wall clock is set; read_at is taken just
// before the fetch.
struct CachedTable {
  Clock::time_point read_at;
  ProcessPairs pairs;
};
// Guards table_cache and stays held during the fetch, so concurrent callers wait for one read
// instead of each starting their own.
std::mutex table_mutex;
std::optional<CachedTable> table_cache;

// An absent window becomes an explicit null, so the key stays in the output.
ordered_json window_json(const std::optional<BridgeUsageWindow>& window) {
  if (!window) return nullptr;
  ordered_json json;
  json["utilization"] = window->utilization;
  json["resetsAt"] = window->resets_at;
  return json;
}

// Returns a pointer into `value`, valid only while that document lives unchanged. A member holding
// null still gives a non-null pointer, so callers check the type themselves.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const nlohmann::json* member(const nlohmann::json& value, const char* key, const char* inner) {
  const nlohmann::json* outer = member(value, key);
  return outer ? member(*outer, inner) : nullptr;
}

// Takes the null pointer of a failed lookup, so calls can be nested without a check between. The
// integer 42 gives 42.0, the text "42" gives nothing.
std::optional<double> number_at(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// "2025-01-01T00:00:00+00:00" for the years 0 to 9999; the decimal text outside them.
std::string utc_time_text(std::int64_t seconds) {
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // Beyond these bounds the year no longer fits the four digits of the format.
  if (seconds < kFirst || seconds > kLast) return std::to_string(seconds);
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // floor rounds towards the past, which keeps the clock part non-negative before 1970: -1 gives
  // 1969-12-31 and 23:59:59, where truncation would give 1970-01-01 and minus one second.
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// A snapshot when it can be read (as UTF-8 text), with its age in whole seconds (nothing when the
// modification time lies in the future).
struct Snapshot {
  bool readable = false;
  std::optional<std::int64_t> age_seconds;
  std::string text;
};

// The bridge script writes each snapshot itself, so a link, a FIFO or anything larger than a
// snapshot grows to was put there by someone else and is not read.
Snapshot read_snapshot(const fs::path& folder, std::uint32_t pid) {
  Snapshot snapshot;
  const fs::path file = folder / (std::to_string(pid) + ".json");
  struct stat info {};
  auto text = read_regular_file(file, kMaxSnapshotBytes, Links::refuse, &info);
  // Lossy decoding leaves valid UTF-8 as it is, so a difference means invalid bytes, and the
  // snapshot counts as unreadable.
  if (!text || decode_utf8_lossy(*text) != *text) return snapshot;
  snapshot.readable = true;
  snapshot.text = std::move(*text);
  // The time comes from the stat data filled in by the read call, not from a second look at the
  // path.
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  const auto elapsed = std::chrono::system_clock::now() - modified;
  // With a future modification time the text is kept but the age stays empty, which is_fresh
  // treats as stale.
  if (elapsed >= std::chrono::system_clock::duration::zero()) {
    snapshot.age_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  }
  return snapshot;
}

bool is_fresh(const Snapshot& snapshot) { return snapshot.age_seconds && *snapshot.age_seconds <= kFreshSeconds; }

// The `false` turns exceptions off; malformed text then yields a discarded value, reported here as
// nullopt.
std::optional<nlohmann::json> parse_json(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A missing, stale or malformed snapshot only moves the search on to the next grandchild, and the
// search goes no deeper. Valid JSON of another shape, such as [], still counts as found and gives
// a context with empty fields.
std::optional<ClaudeContext> from_grandchildren(const fs::path& folder, std::uint32_t child) {
  for (std::uint32_t grandchild : get_child_pids(child)) {
    Snapshot snapshot = read_snapshot(folder, grandchild);
    if (!snapshot.readable || !is_fresh(snapshot)) continue;
    if (auto json = parse_json(snapshot.text)) return parse_context(*json);
  }
  return std::nullopt;
}

}  // namespace

ordered_json to_json(const ClaudeContext& context) {
  ordered_json json;
  // Both arms are wrapped in ordered_json because the conditional operator needs one common type.
  json["contextPct"] = context.context_pct ? ordered_json(*context.context_pct) : ordered_json(nullptr);
  json["modelName"] = context.model_name ? ordered_json(*context.model_name) : ordered_json(nullptr);
  json["sessionCost"] = context.session_cost ? ordered_json(*context.session_cost) : ordered_json(nullptr);
  if (context.rate_limits) {
    ordered_json limits;
    limits["fiveHour"] = window_json(context.rate_limits->five_hour);
    limits["sevenDay"] = window_json(context.rate_limits->seven_day);
    json["rateLimits"] = std::move(limits);
  } else {
    json["rateLimits"] = nullptr;
  }
  return json;
}

std::optional<BridgeUsageWindow> parse_usage_window(const nlohmann::json& window) {
  auto utilization = number_at(member(window, "used_percentage"));
  // Also reached when "used_percentage" is present but not a number.
  if (!utilization) utilization = number_at(member(window, "utilization"));
  if (!utilization) return std::nullopt;
  const nlohmann::json* resets = member(window, "resets_at");
  if (resets == nullptr) return std::nullopt;
  if (resets->is_string()) return BridgeUsageWindow{*utilization, resets->get<std::string>()};
  // A fractional time such as 1.5 is not an integer and falls through to nullopt. Zero is valid
  // and gives "1970-01-01T00:00:00+00:00".
  if (resets->is_number_integer()) {
    // Larger unsigned values would turn negative in the signed conversion below.
    if (resets->is_number_unsigned() && resets->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return BridgeUsageWindow{*utilization, utc_time_text(resets->get<std::int64_t>())};
  }
  return std::nullopt;
}

ClaudeContext parse_context(const nlohmann::json& snapshot) {
  ClaudeContext context;
  context.context_pct = number_at(member(snapshot, "context_window", "used_percentage"));
  if (const auto* name = member(snapshot, "model", "display_name"); name && name->is_string()) {
    context.model_name = name->get<std::string>();
  }
  context.session_cost = number_at(member(snapshot, "cost", "total_cost_usd"));
  // Presence alone counts: "rate_limits": null gives limits with two empty windows, while a
  // missing key leaves rate_limits itself empty.
  if (member(snapshot, "rate_limits") != nullptr) {
    BridgeRateLimits limits;
    if (const auto* window = member(snapshot, "rate_limits", "five_hour")) limits.five_hour = parse_usage_window(*window);
    if (const auto* window = member(snapshot, "rate_limits", "seven_day")) limits.seven_day = parse_usage_window(*window);
    context.rate_limits = limits;
  }
  return context;
}

ProcessPairs fetch_process_table() {
  ProcessPairs pairs;
  for (const auto& row : terminal::system_process_table()->snapshot()) pairs.emplace_back(row.pid, row.ppid);
  return pairs;
}

// An empty result can mean no children or an unreadable table. An empty table is cached like a
// full one and kept for the same lifetime.
std::vector<std::uint32_t> get_child_pids(std::uint32_t pid) {
  std::lock_guard lock(table_mutex);
  const auto now = Clock::now();
  if (!table_cache || now - table_cache->read_at >= kTableLifetime) table_cache = CachedTable{now, fetch_process_table()};
  std::vector<std::uint32_t> children;
  for (const auto& [child, parent] : table_cache->pairs) {
    if (parent == pid) children.push_back(child);
  }
  return children;
}

void forget_process_table_for_tests() {
  std::lock_guard lock(table_mutex);
  table_cache.reset();
}

std::optional<ClaudeContext> read_claude_context(std::uint32_t shell_pid) {
  const std::vector<std::uint32_t> children = get_child_pids(shell_pid);
  // Checked before the folder, so an idle shell costs no file system access.
  if (children.empty()) return std::nullopt;
  auto folder = existing_claude_status_folder();
  if (!folder) return std::nullopt;
  for (std::uint32_t child : children) {
    Snapshot snapshot = read_snapshot(*folder, child);
    if (snapshot.readable) {
      if (!is_fresh(snapshot)) continue;  // a stale snapshot ends this child's branch
      if (auto json = parse_json(snapshot.text)) return parse_context(*json);
    }
    // Reached when the child has no readable snapshot, or a fresh one that does not parse. With
    // shell 100, wrapper 101 and its child 102, a missing 101.json leads on to 102.json.
    if (auto found = from_grandchildren(*folder, child)) return found;
  }
  return std::nullopt;
}

}  // namespace tessary::commands
