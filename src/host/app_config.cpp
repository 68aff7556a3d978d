/*
 * Builds the app's settings from a JSON document, lets outside variables replace the service
 * settings, and derives the web origins that the content security policy has to admit. Parsing
 * stops at the first fault and returns its text, whereas a faulty override is only logged and
 * skipped. Both paths put the backend, sign-in callback and crash-report addresses through the
 * same check. Overrides must be applied before the origins are collected, because the origins are
 * read from the resulting settings.
 */
#include "host/app_config.hpp"

#include <glib.h>

#include <algorithm>

#include "common/log.hpp"

namespace tessary::host {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  // GLib reports -1 when the address names no port.
  int port = -1;
};

// Gives nothing when GLib can't parse the address. An address without a host, such as a mail link,
// still parses and yields an empty host, so callers test for that as well.
std::optional<Origin> origin_of(std::string_view address) {
  // GLib needs a terminated string, which a string_view doesn't promise.
  const std::string copy(address);
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  // The getters return pointers owned by uri, so the texts are copied into Origin before the unref
  // below.
  Origin origin{g_uri_get_scheme(uri), g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "", g_uri_get_port(uri)};
  g_uri_unref(uri);
  // Scheme and host are lower-cased so that the exact comparisons in the address check and the
  // duplicate search ignore case.
  std::transform(origin.scheme.begin(), origin.scheme.end(), origin.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

// Matches these exact spellings only; another address in the 127 range doesn't count. The host
// must already be lower-cased.
bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

std::string origin_text(const Origin& origin) {
  // An IPv6 host may arrive without its brackets. They are put back, "::1" becoming "[::1]",
  // because otherwise the port's colon would run into the host's own.
  std::string host = origin.host.find(':') != std::string::npos && !origin.host.starts_with('[')
                         ? "[" + origin.host + "]"
                         : origin.host;
  std::string text = origin.scheme + "://" + host;
  if (origin.port > 0) text += ":" + std::to_string(origin.port);
  return text;
}

// "required" concerns presence only: a required text may still be empty. An optional key that is
// absent reads as "", but one that is present with another type, null included, is an error.
Result<std::string> text_at(const nlohmann::json& object, const char* key, bool required = true) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) return fail(std::string("Failed to read configuration: missing \"") + key + "\"");
    return std::string();
  }
  if (!found->is_string()) return fail(std::string("Failed to read configuration: \"") + key + "\" is not text");
  return found->get<std::string>();
}

// An absent key gives the fallback; a present one must have the right type. Flags must be true or
// false, and sizes must be whole numbers from 1 to 100000, so 0 and 800.0 are both refused.
template <typename T>
Result<T> value_at(const nlohmann::json& object, const char* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return fail(std::string("Failed to read configuration: \"") + key + "\" is not a flag");
  } else {
    // The range is tested as long long before the value is narrowed to T, so a huge number is
    // refused and not cut down to a plausible size.
    if (!found->is_number_integer() || found->get<long long>() <= 0 || found->get<long long>() > 100000) {
      return fail(std::string("Failed to read configuration: \"") + key + "\" is not a size");
    }
  }
  return found->get<T>();
}

}  // namespace

Result<WindowSpec> parse_window_spec(const nlohmann::json& window) {
  if (!window.is_object()) return fail("Failed to read configuration: a window is not an object");
  WindowSpec spec;
// Each use stores the value or returns from the enclosing function, so the first bad field decides
// the error. Passing the spec's current value as the fallback keeps the WindowSpec defaults for
// absent keys.
#define TESSARY_READ(field, expr) \
  if (auto value = (expr); value) spec.field = *value; else return fail(value.error())
  TESSARY_READ(label, text_at(window, "label"));
  TESSARY_READ(url, text_at(window, "url"));
  TESSARY_READ(title, text_at(window, "title"));
  TESSARY_READ(width, value_at<int>(window, "width", spec.width));
  TESSARY_READ(height, value_at<int>(window, "height", spec.height));
  TESSARY_READ(resizable, value_at<bool>(window, "resizable", spec.resizable));
  TESSARY_READ(visible, value_at<bool>(window, "visible", spec.visible));
  TESSARY_READ(focus, value_at<bool>(window, "focus", spec.focus));
  TESSARY_READ(decorations, value_at<bool>(window, "decorations", spec.decorations));
  TESSARY_READ(transparent, value_at<bool>(window, "transparent", spec.transparent));
  TESSARY_READ(always_on_top, value_at<bool>(window, "alwaysOnTop", spec.always_on_top));
  TESSARY_READ(skip_taskbar, value_at<bool>(window, "skipTaskbar", spec.skip_taskbar));
  TESSARY_READ(centered, value_at<bool>(window, "center", spec.centered));
#undef TESSARY_READ
  // The minimum sizes are assigned only when present; the 0 passed as fallback is therefore never
  // used, and an explicit 0 is an error.
  if (window.contains("minWidth")) {
    auto value = value_at<int>(window, "minWidth", 0);
    if (!value) return fail(value.error());
    spec.min_width = *value;
  }
  if (window.contains("minHeight")) {
    auto value = value_at<int>(window, "minHeight", 0);
    if (!value) return fail(value.error());
    spec.min_height = *value;
  }
  // text_at has only shown that the label exists, so emptiness needs its own test.
  if (spec.label.empty()) return fail("Failed to read configuration: a window has an empty label");
  // An empty page fails here too.
  if (!spec.url.starts_with("/")) return fail("Failed to read configuration: window \"" + spec.label + "\" has a page outside the app");
  return spec;
}

Result<AppConfig> parse_app_config(const nlohmann::json& document) {
  if (!document.is_object()) return fail("Failed to read configuration: not an object");
  AppConfig config;
#define TESSARY_TEXT(field, object, key, required) \
  if (auto value = text_at(object, key, required); value) config.field = *value; else return fail(value.error())
  TESSARY_TEXT(product_name, document, "productName", true);
  TESSARY_TEXT(version, document, "version", true);
  TESSARY_TEXT(identifier, document, "identifier", true);
  TESSARY_TEXT(description, document, "description", false);
  TESSARY_TEXT(program_name, document, "programName", false);
  TESSARY_TEXT(deep_link_scheme, document, "deepLinkScheme", true);
  // Stands in for absent sections. It must outlive the references below, which may point to it.
  // The contains tests are needed because reading a missing key from a const JSON object with []
  // is undefined.
  const nlohmann::json empty = nlohmann::json::object();
  const auto& crash = document.contains("crashReporting") ? document["crashReporting"] : empty;
  const auto& updater = document.contains("updater") ? document["updater"] : empty;
  const auto& security = document.contains("security") ? document["security"] : empty;
  // Without this test a section of the wrong type would pass as absent, since find on a non-object
  // finds nothing.
  if (!crash.is_object() || !updater.is_object() || !security.is_object()) {
    return fail("Failed to read configuration: a section is not an object");
  }
  TESSARY_TEXT(crash_endpoint, crash, "endpoint", false);
  TESSARY_TEXT(crash_environment, crash, "environment", false);
  TESSARY_TEXT(updater_pubkey, updater, "pubkey", false);
  const auto& backend = document.contains("backend") ? document["backend"] : empty;
  if (!backend.is_object()) return fail("Failed to read configuration: a section is not an object");
  TESSARY_TEXT(backend_url, backend, "url", false);
  TESSARY_TEXT(backend_anon_key, backend, "anonKey", false);
  TESSARY_TEXT(auth_callback_url, backend, "authCallbackUrl", false);
  // Required, so leaving out the whole "security" section fails here with the missing key.
  TESSARY_TEXT(content_security_policy, security, "contentSecurityPolicy", true);
#undef TESSARY_TEXT
  if (updater.contains("endpoints")) {
    if (!updater["endpoints"].is_array()) return fail("Failed to read configuration: \"endpoints\" is not a list");
    for (const auto& endpoint : updater["endpoints"]) {
      if (!endpoint.is_string()) return fail("Failed to read configuration: \"endpoints\" holds a non-text entry");
      config.updater_endpoints.push_back(endpoint.get<std::string>());
    }
  }
  // The list must exist but may be empty.
  if (!document.contains("windows") || !document["windows"].is_array()) {
    return fail("Failed to read configuration: missing \"windows\"");
  }
  for (const auto& window : document["windows"]) {
    auto spec = parse_window_spec(window);
    if (!spec) return fail(spec.error());
    config.windows.push_back(std::move(*spec));
  }
  for (auto [what, address] : {std::pair{"backend address", &config.backend_url},
                                std::pair{"sign-in callback address", &config.auth_callback_url},
                                std::pair{"crash-report address", &config.crash_endpoint}}) {
    if (auto checked = check_service_address(what, *address); !checked) return fail(checked.error());
  }
  return config;
}

Status check_service_address(std::string_view what, std::string_view address) {
  // Empty means the service isn't set up, which is allowed.
  if (address.empty()) return {};
  auto origin = origin_of(address);
  const std::string prefix = "Failed to read configuration: the " + std::string(what);
  if (!origin || origin->host.empty()) return fail(prefix + " is not an address");
  if (origin->scheme == "https") return {};
  // For example, http to "localhost" passes on any port, while http to another host falls through
  // to the error.
  if (origin->scheme == "http" && is_loopback_host(origin->host)) return {};
  return fail(prefix + " must use https (plain http only to this machine)");
}

// A variable that lookup doesn't find leaves its field alone, while one set to empty text clears
// it, because an empty address passes the check. The table holds pointers into config, so changes
// land directly in the caller's object.
void apply_service_overrides(AppConfig& config,
                             const std::function<std::optional<std::string>(const char*)>& lookup) {
  struct Override {
    const char* variable;
    const char* what;
    std::string* field;
    bool is_address;
  };
  const Override overrides[] = {
      {kBackendUrlVariable, "backend address", &config.backend_url, true},
      {kBackendAnonKeyVariable, "backend key", &config.backend_anon_key, false},
      {kAuthCallbackUrlVariable, "sign-in callback address", &config.auth_callback_url, true},
      {kCrashReportUrlVariable, "crash-report address", &config.crash_endpoint, true},
  };
  for (const Override& entry : overrides) {
    auto value = lookup(entry.variable);
    if (!value) continue;
    if (entry.is_address) {
      // A refused value leaves the configured one in force. The warning carries the variable's
      // name and the reason, not the value.
      if (auto checked = check_service_address(entry.what, *value); !checked) {
        spdlog::warn("Ignored {}: {}", entry.variable, checked.error());
        continue;
      }
    }
    *entry.field = std::move(*value);
  }
}

// Lists the backend origin first, then the crash-report one. Paths are dropped, so two addresses
// on the same scheme, host and port give a single entry.
std::vector<std::string> service_origins(const AppConfig& config) {
  std::vector<std::string> origins;
  for (const std::string* address : {&config.backend_url, &config.crash_endpoint}) {
    if (address->empty()) continue;
    auto origin = origin_of(*address);
    if (!origin || origin->host.empty()) continue;
    std::string text = origin_text(*origin);
    if (std::find(origins.begin(), origins.end(), text) == origins.end()) origins.push_back(std::move(text));
  }
  return origins;
}

// Adds the origins to connect-src and img-src and leaves other directives' sources alone. With one
// origin X, "default-src 'self'; img-src data:" becomes "default-src 'self'; img-src data: X;
// connect-src 'self' X".
std::string policy_with_origins(std::string_view policy, const std::vector<std::string>& origins) {
  // With nothing to add, the policy is returned exactly as given, without the tidying or added
  // directives below.
  if (origins.empty()) return std::string(policy);
  std::string extra;
  // Each origin brings its own leading space, so extra can be appended directly to a directive.
  for (const auto& origin : origins) extra += " " + origin;
  std::vector<std::string> directives;
  bool has_connect = false, has_img = false;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    // The last directive needs no semicolon: end becomes the policy's length, and start then moves
    // past it and ends the loop.
    if (end == std::string_view::npos) end = policy.size();
    std::string directive(policy.substr(start, end - start));
    const size_t first = directive.find_first_not_of(' ');
    directive = first == std::string::npos ? "" : directive.substr(first);
    while (!directive.empty() && directive.back() == ' ') directive.pop_back();
    // The space in the prefix keeps a longer name with the same beginning from matching; the
    // second test covers a directive with no sources.
    if (directive.starts_with("connect-src ") || directive == "connect-src") {
      directive += extra;
      has_connect = true;
    } else if (directive.starts_with("img-src ") || directive == "img-src") {
      directive += extra;
      has_img = true;
    }
    // Drops the empty pieces left by doubled or trailing semicolons.
    if (!directive.empty()) directives.push_back(std::move(directive));
    start = end + 1;
  }
  // Without connect-src a browser falls back to default-src. Adding the directive ends that
  // fallback, so 'self' must be named for the app's own requests to keep working.
  if (!has_connect) directives.push_back("connect-src 'self'" + extra);
  if (!has_img) directives.push_back("img-src 'self'" + extra);
  std::string out;
  for (const auto& directive : directives) out += (out.empty() ? "" : "; ") + directive;
  return out;
}

}  // namespace tessary::host
