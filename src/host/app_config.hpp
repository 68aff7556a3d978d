// The configuration the application is built with (config/tessary.json, embedded at build time):
// identity, deep-link scheme, crash-reporting and updater settings, the content security policy
// and the windows that exist from start-up. Read once; nothing of it changes at run time.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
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
  std::string crash_endpoint;  // empty: crash notes stay on this machine
  std::string crash_environment;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::string content_security_policy;
  std::vector<WindowSpec> windows;  // in creation order
};

Result<AppConfig> parse_app_config(const nlohmann::json& document);
Result<WindowSpec> parse_window_spec(const nlohmann::json& window);

}  // namespace tessary::host
