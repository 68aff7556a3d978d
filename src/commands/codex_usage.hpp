// How much of the ChatGPT plan behind Codex CLI is used: plan type, the primary and secondary
// rate-limit windows, the code-review window and whether a limit is reached. The token and
// account id come from Codex CLI's auth.json (read afresh for every fetch, never cached or
// logged), the address from its config.toml. The command never fails: it answers null or the
// last usage it had.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/router.hpp"
#include "commands/usage_cache.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands::codex_usage {

struct CodexUsageWindow {
  double used_percent = 0;
  std::int64_t reset_at = 0;
  std::int64_t limit_window_seconds = 0;
  bool operator==(const CodexUsageWindow&) const = default;
};

struct CodexUsage {
  std::optional<std::string> plan_type;
  std::optional<CodexUsageWindow> primary_window;
  std::optional<CodexUsageWindow> secondary_window;
  std::optional<CodexUsageWindow> code_review_window;
  bool limit_reached = false;
  bool operator==(const CodexUsage&) const = default;
};

struct CodexToken {
  std::string access_token;
  std::optional<std::string> account_id;
};

inline constexpr const char* kDefaultUsageUrl = "https://chatgpt.com/backend-api/wham/usage";

// $CODEX_HOME unchanged when set, else ~/.codex.
std::filesystem::path codex_folder();
std::optional<CodexToken> read_codex_token(const std::filesystem::path& folder);
std::string resolve_usage_url(const std::filesystem::path& folder);
// The usage address from config.toml's text: the first usable "chatgpt_base_url" line, else
// the default address.
std::string usage_url_from_config(std::string_view config_text);

struct CodexUsageOptions {
  MonotonicClock monotonic_now = system_monotonic_clock();
  std::function<std::filesystem::path()> folder = codex_folder;
  std::chrono::milliseconds request_timeout{15000};
};

class CodexUsageService {
 public:
  explicit CodexUsageService(CodexUsageOptions options = {});

  std::optional<CodexUsage> get_codex_usage();
  std::optional<CodexUsage> get_stale_cache() const { return cache_.stale(); }
  bool fetching() const { return cache_.fetching(); }

 private:
  std::optional<CodexUsage> fetch_codex_usage();

  CodexUsageOptions options_;
  UsageCache<CodexUsage> cache_;
};

void bind_codex_usage_commands(app::Router& router);

}  // namespace tessary::commands::codex_usage

namespace tessary::models {
template <>
struct RecordTraits<commands::codex_usage::CodexUsageWindow> {
  static constexpr std::string_view name = "CodexUsageWindow";
  static constexpr auto fields() {
    using W = commands::codex_usage::CodexUsageWindow;
    return std::make_tuple(field("usedPercent", &W::used_percent), field("resetAt", &W::reset_at),
                           field("limitWindowSeconds", &W::limit_window_seconds));
  }
};
template <>
struct RecordTraits<commands::codex_usage::CodexUsage> {
  static constexpr std::string_view name = "CodexUsage";
  static constexpr auto fields() {
    using U = commands::codex_usage::CodexUsage;
    return std::make_tuple(field("planType", &U::plan_type), field("primaryWindow", &U::primary_window),
                           field("secondaryWindow", &U::secondary_window),
                           field("codeReviewWindow", &U::code_review_window),
                           field("limitReached", &U::limit_reached));
  }
};
}  // namespace tessary::models
