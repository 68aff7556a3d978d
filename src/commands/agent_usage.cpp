// Claude plan usage. On this platform Claude Code keeps its OAuth credentials in a JSON file in
// its configuration folder (the document other platforms keep in a keychain item); that file
// stands in for the keychain read.
#include "commands/agent_usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agent_tracker/agent_log_parser.hpp"
#include "common/clock.hpp"
#include "common/unique_fd.hpp"
#include "host/http_client.hpp"

namespace tessary::commands::agent_usage {
namespace {

using Json = nlohmann::json;

// 1 MiB (1,048,576 bytes), checked against the size fstat reports and again while reading, since
// the file can grow between the two.
constexpr std::size_t kMaxCredentialsBytes = 1u << 20;
// "expiresAt" values above this are milliseconds (as Claude Code writes them), else seconds.
constexpr std::int64_t kMillisecondsThreshold = 100'000'000'000;

// Both fields must be present with the right type, or the whole window is dropped; the other
// window is read on its own and is not affected. An integer utilization is accepted too and
// converted, so 42 becomes 42.0.
std::optional<UsageWindow> read_window(const Json& root, const char* key) {
  const auto found = root.find(key);
  if (found == root.end() || !found->is_object()) return std::nullopt;
  const auto utilization = found->find("utilization");
  const auto resets_at = found->find("resets_at");
  if (utilization == found->end() || !utilization->is_number()) return std::nullopt;
  if (resets_at == found->end() || !resets_at->is_string()) return std::nullopt;
  return UsageWindow{utilization->get<double>(), resets_at->get<std::string>()};
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::string> read_claude_credentials_file() {
  std::filesystem::path folder;
  // A variable that is set but empty counts as unset; otherwise the path would become relative to
  // the current folder.
  if (const char* configured = std::getenv("CLAUDE_CONFIG_DIR"); configured != nullptr && *configured != '\0') {
    folder = configured;
  } else {
    folder = agent_tracker::home_directory() / ".claude";
  }
  const std::filesystem::path path = folder / ".credentials.json";
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from waiting for a writer if the path is a FIFO. O_CLOEXEC keeps the descriptor out of
  // programs this process starts.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  if (static_cast<std::size_t>(info.st_size) > kMaxCredentialsBytes) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read error discards what was gathered, so the caller gets the whole text or nothing.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxCredentialsBytes) return std::nullopt;
  }
  return text;
}

// cache_ is built from options_.monotonic_now, which relies on options_ being declared before
// cache_ in the class. The body then fills in the options left empty, so the other methods can
// call them without checking.
ClaudeUsageService::ClaudeUsageService(ClaudeUsageOptions options)
    : options_(std::move(options)), cache_(options_.monotonic_now) {
  if (!options_.wall_clock_ms) options_.wall_clock_ms = [] { return now_ms(); };
  if (!options_.read_credentials) options_.read_credentials = read_claude_credentials_file;
  if (options_.base_url.empty()) {
    options_.base_url = host::base_url_from_environment(kAnthropicBaseVariable, "https://api.anthropic.com");
  }
}

std::optional<ClaudeUsage> ClaudeUsageService::get_claude_usage() {
  // The fetch calls store, back_off and stale on cache_ while get is still running, so get must
  // not hold a lock those methods need during the callback.
  return cache_.get([this] { return fetch_usage_from_api(); });
}

std::optional<std::string> ClaudeUsageService::get_cached_token() const {
  std::lock_guard lock(token_mutex_);
  if (!token_) return std::nullopt;
  // A token without a known expiry is handed out until a 401 invalidates it.
  if (!token_->expires_at) return token_->token;
  const std::int64_t now = options_.wall_clock_ms();
  if (now < 0) return std::nullopt;
  const std::int64_t expiry = *token_->expires_at;
  // Expiry comes in two units, and both branches keep a minute in reserve. For 1,700,000,000,000
  // (milliseconds) the token is fresh while now is below 1,699,999,940,000; for 1,700,000,000
  // (seconds) it is fresh while now / 1000 is below 1,699,999,940.
  const bool fresh = expiry > kMillisecondsThreshold ? now < expiry - 60'000 : now / 1000 < expiry - 60;
  if (fresh) return token_->token;
  return std::nullopt;
}

// token_ is replaced only once a token has been found; each earlier return leaves the previous
// entry in place. Reading and parsing happen before the lock is taken, so other users of the token
// do not wait for the file.
std::optional<std::string> ClaudeUsageService::refresh_token_cache() {
  const auto text = options_.read_credentials();
  if (!text) return std::nullopt;
  Json document;
  try {
    document = Json::parse(*text);  // white space around the document is allowed by the reader
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  const auto oauth = document.find("claudeAiOauth");
  if (oauth == document.end() || !oauth->is_object()) return std::nullopt;
  const auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string()) return std::nullopt;
  TokenEntry entry{token->get<std::string>(), std::nullopt};
  if (const auto expires = oauth->find("expiresAt"); expires != oauth->end()) {
    // An unsigned value above INT64_MAX would turn negative when converted, so it is left out.
    // Like a fractional or text value, it leaves the expiry unknown.
    if (expires->is_number_integer() && !(expires->is_number_unsigned() && expires->get<std::uint64_t>() > INT64_MAX)) {
      entry.expires_at = expires->get<std::int64_t>();
    }
  }
  std::lock_guard lock(token_mutex_);
  token_ = entry;
  return entry.token;
}

void ClaudeUsageService::invalidate_token_cache() {
  std::lock_guard lock(token_mutex_);
  token_.reset();
}

// Sends one request, or two when the first is answered with 401. A request without a response
// gives nullopt, while an error status falls back to the last stored usage.
std::optional<ClaudeUsage> ClaudeUsageService::fetch_usage_from_api() {
  auto token = get_cached_token();
  if (!token) token = refresh_token_cache();
  if (!token) return std::nullopt;

  auto send = [this](const std::string& bearer) {
    host::HttpRequest request;
    request.url = options_.base_url + "/api/oauth/usage";
    request.headers = {{"Authorization", "Bearer " + bearer}, {"anthropic-beta", "oauth-2025-04-20"}};
    request.total_timeout = options_.request_timeout;
    return host::send_http_request(request);
  };

  auto response = send(*token);
  if (!response) return std::nullopt;
  if (response->status == 401) {
    spdlog::info("[AgentUsage] Token expired, refreshing from Keychain");
    // The file may hold a newer token than the cached one, so it is read again before the single
    // retry. Invalidating first means the rejected token is gone even if that read fails.
    invalidate_token_cache();
    token = refresh_token_cache();
    if (!token) return std::nullopt;
    response = send(*token);
    if (!response) return std::nullopt;
    if (is_success(response->status)) return parse_and_cache_usage(response->body_error ? "" : response->body);
    spdlog::warn("[AgentUsage] API returned status {} after token refresh", host::status_with_reason(response->status));
    return get_stale_cache();
  }
  if (response->status == 429) {
    spdlog::warn("[AgentUsage] Rate limited (429), backing off for {}s", 300);
    cache_.back_off();
    return get_stale_cache();
  }
  if (!is_success(response->status)) {
    spdlog::warn("[AgentUsage] API returned status {}", host::status_with_reason(response->status));
    return get_stale_cache();
  }
  // When body_error is set, the received body is withheld from the parser so that a partial one
  // cannot be cached as usage.
  return parse_and_cache_usage(response->body_error ? "" : response->body);
}

// Text that is not JSON leaves the cache untouched. Any other document is stored, with a window
// left empty where its data is absent or malformed.
std::optional<ClaudeUsage> ClaudeUsageService::parse_and_cache_usage(const std::string& body) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  ClaudeUsage usage;
  if (document.is_object()) {
    usage.five_hour = read_window(document, "five_hour");
    usage.seven_day = read_window(document, "seven_day");
  }
  cache_.store(usage);
  return usage;
}

void bind_agent_usage_commands(app::Router& router) {
  router.bind("get_claude_usage", [] {
    // Built on the first call and kept for the life of the process, so the usage cache and the
    // token carry over from one command to the next.
    static ClaudeUsageService service;
    return service.get_claude_usage();
  });
}

}  // namespace tessary::commands::agent_usage
