// Codex plan usage. Codex CLI's files are only read, and read anew for every fetch, so a changed
// account or address takes effect at the next fetch.
#include "commands/codex_usage.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agent_tracker/agent_log_parser.hpp"
#include "commands/search_text.hpp"
#include "common/file_text.hpp"
#include "host/http_client.hpp"

namespace tessary::commands::codex_usage {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kBaseKey = "chatgpt_base_url";

// Codex's small settings files; a FIFO or a huge file in their place is not read.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  // The limit is 1 MiB. The reason for a failure is dropped, so a missing and an unreadable file
  // look the same to callers.
  auto text = read_regular_file(path, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Text, null or absent: anything else makes the document unusable.
bool text_or_null(const Json& object, const char* key, std::optional<std::string>& out) {
  // For an absent or null key `out` is left untouched, so the caller's empty optional stays empty.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Accepts only numbers written as integers: 5 is read, 5.0 and "5" are not. Unsigned values above
// INT64_MAX are refused, because converting them would give a negative number.
std::optional<std::int64_t> read_i64(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

// A window is all or nothing: one missing or mistyped field drops it whole. The type check on
// `parent` lets callers pass a null section directly.
std::optional<CodexUsageWindow> read_window(const Json& parent, const char* key) {
  if (!parent.is_object()) return std::nullopt;
  const auto found = parent.find(key);
  if (found == parent.end() || !found->is_object()) return std::nullopt;
  const auto used = found->find("used_percent");
  if (used == found->end() || !used->is_number()) return std::nullopt;
  const auto reset_at = read_i64(*found, "reset_at");
  const auto window_seconds = read_i64(*found, "limit_window_seconds");
  if (!reset_at || !window_seconds) return std::nullopt;
  return CodexUsageWindow{used->get<double>(), *reset_at, *window_seconds};
}

// Unexpected shapes leave fields at their defaults instead of failing, so a reply of {} is a
// valid, empty usage.
CodexUsage usage_from(const Json& root) {
  CodexUsage usage;
  if (!root.is_object()) return usage;
  if (const auto limits = root.find("rate_limit"); limits != root.end()) {
    if (limits->is_object()) {
      const auto reached = limits->find("limit_reached");
      // Only a JSON true counts; a missing key, 1 or "true" reads as false.
      usage.limit_reached = reached != limits->end() && reached->is_boolean() && reached->get<bool>();
    }
    usage.primary_window = read_window(*limits, "primary_window");
    usage.secondary_window = read_window(*limits, "secondary_window");
  }
  if (const auto review = root.find("code_review_rate_limit"); review != root.end()) {
    usage.code_review_window = read_window(*review, "primary_window");
  }
  if (const auto plan = root.find("plan_type"); plan != root.end() && plan->is_string()) {
    usage.plan_type = plan->get<std::string>();
  }
  return usage;
}

// Removes every repeat of `c` at both ends, not just one pair. The result is a view into the
// caller's text and must not outlive it.
std::string_view strip_both_ends(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::filesystem::path codex_folder() {
  // Wins whenever it is set, without a check of its value.
  if (const char* configured = std::getenv("CODEX_HOME"); configured != nullptr) return configured;
  return agent_tracker::home_directory() / ".codex";
}

std::optional<CodexToken> read_codex_token(const std::filesystem::path& folder) {
  const auto text = read_text_file(folder / "auth.json");
  if (!text) return std::nullopt;
  Json document;
  try {
    document = Json::parse(*text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  const auto tokens = document.find("tokens");
  if (tokens == document.end() || !tokens->is_object()) return std::nullopt;
  std::optional<std::string> access_token;
  std::optional<std::string> account_id;
  // A wrongly typed account_id rejects the whole token even when access_token is good, while an
  // absent one is accepted.
  if (!text_or_null(*tokens, "access_token", access_token) || !text_or_null(*tokens, "account_id", account_id)) {
    return std::nullopt;
  }
  if (!access_token) return std::nullopt;
  // Trimming keeps a stray line feed out of the Authorization header built from this text.
  const std::string trimmed(trim_white_space(*access_token));
  if (trimmed.empty()) return std::nullopt;
  return CodexToken{trimmed, account_id};
}

// Scans line by line instead of parsing TOML, and the first line with a non-empty value wins. Both
// "x/" and "x/backend-api/" lead to x/backend-api/wham/usage.
std::string usage_url_from_config(std::string_view config_text) {
  std::size_t start = 0;
  // `start` moves one past each line's end, so it reaches size + 1 after the last line and the
  // loop stops, also for an empty text.
  while (start <= config_text.size()) {
    std::size_t end = config_text.find('\n', start);
    if (end == std::string_view::npos) end = config_text.size();
    std::string_view line = config_text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    // The key itself, not a longer key that begins with it.
    if (!line.starts_with(kBaseKey) || line.size() == kBaseKey.size()) continue;
    // The index is in range because a line of exactly the key's length was skipped above.
    const char after_key = line[kBaseKey.size()];
    if (after_key != '=' && after_key != ' ' && after_key != '\t') continue;
    const std::size_t first = line.find('=');
    if (first == std::string_view::npos) continue;
    std::string_view value = line.substr(first + 1);
    if (const std::size_t next = value.find('='); next != std::string_view::npos) value = value.substr(0, next);
    // White space goes first so that the quotes are at the ends, then double quotes, then single
    // ones.
    value = strip_both_ends(strip_both_ends(trim_white_space(value), '"'), '\'');
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    // An empty value does not settle the matter; later lines are still tried.
    if (value.empty()) continue;
    if (value.ends_with("/backend-api")) return std::string(value) + "/wham/usage";
    return std::string(value) + "/backend-api/wham/usage";
  }
  return kDefaultUsageUrl;
}

std::string resolve_usage_url(const std::filesystem::path& folder) {
  const auto text = read_text_file(folder / "config.toml");
  if (!text) return kDefaultUsageUrl;
  return usage_url_from_config(*text);
}

// cache_ reads options_, not the moved-from parameter, so options_ has to be declared before
// cache_ in the class.
CodexUsageService::CodexUsageService(CodexUsageOptions options)
    : options_(std::move(options)), cache_(options_.monotonic_now) {}

std::optional<CodexUsage> CodexUsageService::get_codex_usage() {
  // The callback itself calls store and back_off on cache_, so these can run while get is still
  // active.
  return cache_.get([this] { return fetch_codex_usage(); });
}

// Only a 2xx reply with parsable JSON is stored. A missing token, a failed request or a broken
// body gives nothing, while an error status answers with whatever get_stale_cache returns.
std::optional<CodexUsage> CodexUsageService::fetch_codex_usage() {
  // Resolved once, so the token and the address come from the same folder.
  const std::filesystem::path folder = options_.folder();
  const auto token = read_codex_token(folder);
  if (!token) return std::nullopt;

  host::HttpRequest request;
  request.url = resolve_usage_url(folder);
  request.headers = {{"Authorization", "Bearer " + token->access_token},
                     {"User-Agent", "Tessary"},
                     {"Accept", "application/json"}};
  if (token->account_id) request.headers.emplace_back("ChatGPT-Account-Id", *token->account_id);
  request.total_timeout = options_.request_timeout;
  // An address that is neither https nor http to this computer is refused here: no response.
  const auto response = host::send_http_request(request);
  if (!response) return std::nullopt;

  const long status = response->status;
  if (status == 401 || status == 403) {
    spdlog::warn("[CodexUsage] Auth failed ({}), token may need refresh", host::status_with_reason(status));
    return get_stale_cache();
  }
  if (status == 429) {
    spdlog::warn("[CodexUsage] Rate limited (429), backing off for {}s", 300);
    // Only a 429 starts the back-off; the other error statuses leave the cache's timing alone.
    cache_.back_off();
    return get_stale_cache();
  }
  if (status < 200 || status > 299) {
    spdlog::warn("[CodexUsage] API returned status {}", host::status_with_reason(status));
    return get_stale_cache();
  }
  // Checked after the status, so an error status is handled as such even when its body broke off.
  if (response->body_error) return std::nullopt;
  Json document;
  try {
    document = Json::parse(response->body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  CodexUsage usage = usage_from(document);
  cache_.store(usage);
  return usage;
}

void bind_codex_usage_commands(app::Router& router) {
  router.bind("get_codex_usage", [] {
    // A single service, made at the first call, keeps its cache between commands; a plain local
    // would start empty each time.
    static CodexUsageService service;
    return service.get_codex_usage();
  });
}

}  // namespace tessary::commands::codex_usage
