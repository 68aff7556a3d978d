#include "host/app_config.hpp"

namespace tessary::host {
namespace {

Result<std::string> text_at(const nlohmann::json& object, const char* key, bool required = true) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) return fail(std::string("Failed to read configuration: missing \"") + key + "\"");
    return std::string();
  }
  if (!found->is_string()) return fail(std::string("Failed to read configuration: \"") + key + "\" is not text");
  return found->get<std::string>();
}

template <typename T>
Result<T> value_at(const nlohmann::json& object, const char* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return fail(std::string("Failed to read configuration: \"") + key + "\" is not a flag");
  } else {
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
  if (spec.label.empty()) return fail("Failed to read configuration: a window has an empty label");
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
  const nlohmann::json empty = nlohmann::json::object();
  const auto& crash = document.contains("crashReporting") ? document["crashReporting"] : empty;
  const auto& updater = document.contains("updater") ? document["updater"] : empty;
  const auto& security = document.contains("security") ? document["security"] : empty;
  if (!crash.is_object() || !updater.is_object() || !security.is_object()) {
    return fail("Failed to read configuration: a section is not an object");
  }
  TESSARY_TEXT(crash_endpoint, crash, "endpoint", false);
  TESSARY_TEXT(crash_environment, crash, "environment", false);
  TESSARY_TEXT(updater_pubkey, updater, "pubkey", false);
  TESSARY_TEXT(content_security_policy, security, "contentSecurityPolicy", true);
#undef TESSARY_TEXT
  if (updater.contains("endpoints")) {
    if (!updater["endpoints"].is_array()) return fail("Failed to read configuration: \"endpoints\" is not a list");
    for (const auto& endpoint : updater["endpoints"]) {
      if (!endpoint.is_string()) return fail("Failed to read configuration: \"endpoints\" holds a non-text entry");
      config.updater_endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (!document.contains("windows") || !document["windows"].is_array()) {
    return fail("Failed to read configuration: missing \"windows\"");
  }
  for (const auto& window : document["windows"]) {
    auto spec = parse_window_spec(window);
    if (!spec) return fail(spec.error());
    config.windows.push_back(std::move(*spec));
  }
  return config;
}

}  // namespace tessary::host
