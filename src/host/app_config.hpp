// The configuration the application is built with (config/tessary.json, embedded at build time):
// identity, deep-link scheme, the hosted backend and crash-reporting addresses, updater settings,
// the content security policy and the windows that exist from start-up. Read once; the service
// addresses may be replaced by environment variables at start (tests point them at loopback).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "host/window_spec.hpp"

namespace tessary::host {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string program_name;
  std::string deep_link_scheme;
  std::string crash_endpoint;  // the crash-reporting project address; empty: nothing is sent
  std::string crash_environment;
  // The hosted backend (sign-in, profiles, the launch record); empty values: not configured.
  std::string backend_url;
  std::string backend_anon_key;
  std::string auth_callback_url;  // the web page the sign-in provider returns to
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::string content_security_policy;
  std::vector<WindowSpec> windows;  // in creation order
};

Result<AppConfig> parse_app_config(const nlohmann::json& document);

// Environment variables that replace the service addresses at start.
inline constexpr const char* kBackendUrlVariable = "TESSARY_BACKEND_URL";
inline constexpr const char* kBackendAnonKeyVariable = "TESSARY_BACKEND_ANON_KEY";
inline constexpr const char* kAuthCallbackUrlVariable = "TESSARY_AUTH_CALLBACK_URL";
inline constexpr const char* kCrashReportUrlVariable = "TESSARY_CRASH_REPORT_URL";

// An address a page may talk to: https, or plain http to this machine only (127.0.0.1, ::1,
// localhost). Empty is fine (not configured).
Status check_service_address(std::string_view what, std::string_view address);

// Applies the variables that are set (`lookup` answers a variable's value or nothing); a value
// that is not a usable address is ignored with a warning and the configured one kept.
void apply_service_overrides(AppConfig& config,
                             const std::function<std::optional<std::string>(const char*)>& lookup);

// scheme://host[:port] of each configured service address, without repeats.
std::vector<std::string> service_origins(const AppConfig& config);

// The policy with the origins added to its connect-src and img-src (each made when missing).
std::string policy_with_origins(std::string_view policy, const std::vector<std::string>& origins);
Result<WindowSpec> parse_window_spec(const nlohmann::json& window);

}  // namespace tessary::host
