// How much of the Claude subscription plan is used: the five-hour and seven-day windows of the
// account Claude Code is signed in with. The OAuth token is borrowed from Claude Code's
// credentials file, the usage endpoint is asked at most once a minute (five minutes after a 429),
// and the command never fails: it answers null or the last usage it had. The token is kept only
// in the token cache and in the request's header; it is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/router.hpp"
#include "commands/usage_cache.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands::agent_usage {

struct UsageWindow {
  double utilization = 0;
  std::string resets_at;
  bool operator==(const UsageWindow&) const = default;
};

struct ClaudeUsage {
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> seven_day;
  bool operator==(const ClaudeUsage&) const = default;
};

// Points the usage request at a test server on this computer; honoured only for loopback.
inline constexpr const char* kAnthropicBaseVariable = "TESSARY_ANTHROPIC_BASE_URL";

struct ClaudeUsageOptions {
  MonotonicClock monotonic_now = system_monotonic_clock();
  std::function<std::int64_t()> wall_clock_ms;                       // default: the system clock
  std::function<std::optional<std::string>()> read_credentials;     // default: the credentials file
  std::string base_url;                                              // default: the Anthropic API
  std::chrono::milliseconds request_timeout{15000};
};

class ClaudeUsageService {
 public:
  explicit ClaudeUsageService(ClaudeUsageOptions options = {});

  // The command: fresh cache, else one fetch at a time, else the stale cache.
  std::optional<ClaudeUsage> get_claude_usage();

  std::optional<ClaudeUsage> get_stale_cache() const { return cache_.stale(); }
  // The cached token while it is more than a minute from its expiry.
  std::optional<std::string> get_cached_token() const;
  // Reads the credentials anew and replaces the token cache.
  std::optional<std::string> refresh_token_cache();
  void invalidate_token_cache();
  bool fetching() const { return cache_.fetching(); }

 private:
  struct TokenEntry {
    std::string token;
    std::optional<std::int64_t> expires_at;  // seconds, or milliseconds above 10^11
  };
  std::optional<ClaudeUsage> fetch_usage_from_api();
  std::optional<ClaudeUsage> parse_and_cache_usage(const std::string& body);

  ClaudeUsageOptions options_;
  UsageCache<ClaudeUsage> cache_;
  mutable std::mutex token_mutex_;
  std::optional<TokenEntry> token_;
};

// The JSON text of Claude Code's credentials: `.credentials.json` in $CLAUDE_CONFIG_DIR, else in
// ~/.claude, read only when it is a regular file owned by this user.
std::optional<std::string> read_claude_credentials_file();

void bind_agent_usage_commands(app::Router& router);

}  // namespace tessary::commands::agent_usage

namespace tessary::models {
template <>
struct RecordTraits<commands::agent_usage::UsageWindow> {
  static constexpr std::string_view name = "UsageWindow";
  static constexpr auto fields() {
    return std::make_tuple(field("utilization", &commands::agent_usage::UsageWindow::utilization),
                           field("resetsAt", &commands::agent_usage::UsageWindow::resets_at));
  }
};
template <>
struct RecordTraits<commands::agent_usage::ClaudeUsage> {
  static constexpr std::string_view name = "ClaudeUsage";
  static constexpr auto fields() {
    return std::make_tuple(field("fiveHour", &commands::agent_usage::ClaudeUsage::five_hour),
                           field("sevenDay", &commands::agent_usage::ClaudeUsage::seven_day));
  }
};
}  // namespace tessary::models
