// The host services behind sign-in, crash reports and the performance log:
//
//   host:services.config     {}                     {backendUrl, backendAnonKey, authCallbackUrl,
//                                                    crashReportUrl, crashReportEnvironment,
//                                                    homeFolder, perfLogFolder, osVersion}
//   host:auth.storage.get    {key}                  the stored text or null        (main window)
//   host:auth.storage.set    {key, value}           null                           (main window)
//   host:auth.storage.remove {key}                  null, also when there was none (main window)
//   host:perf.appendLog      {lines: [text]}        null once the lines are appended
//
// The sign-in store keeps the backend session and the sign-in verifier in the Secret Service only
// (no file fallback). The performance log is appended to "perf-logs/perf-<UTC date>.log" in the
// data folder; a page chooses neither the folder nor the name.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/app_config.hpp"
#include "host/host.hpp"

namespace tessary::app {

inline constexpr const char* kServicesConfigService = "host:services.config";
inline constexpr const char* kAuthStorageGetService = "host:auth.storage.get";
inline constexpr const char* kAuthStorageSetService = "host:auth.storage.set";
inline constexpr const char* kAuthStorageRemoveService = "host:auth.storage.remove";
inline constexpr const char* kPerfAppendLogService = "host:perf.appendLog";

// The Secret Service items of the sign-in store: service "Tessary", account "auth:" + key.
inline constexpr const char* kAuthSecretService = "Tessary";
inline constexpr const char* kAuthSecretAccountPrefix = "auth:";

// The configuration pages read (the sign-in key is public by design; no secret is in it).
nlohmann::json services_config_json(const host::AppConfig& config);

// One call of the sign-in store ("get", "set" or "remove"); blocks on the Secret Service.
// Only the window labelled "main" is served.
Result<nlohmann::json> answer_auth_storage(std::string_view window_label, std::string_view operation,
                                           const nlohmann::json& args);

// "perf-logs/perf-YYYY-MM-DD.log" under `data_dir` for the UTC day of `now`.
std::filesystem::path perf_log_path(const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now);

// Appends args.lines (each ended by a line feed; line breaks inside a line become spaces) to the
// day's log in one write, so lines of two windows never mix. Answers the file written.
Result<std::filesystem::path> append_perf_log(const std::filesystem::path& data_dir, const nlohmann::json& args,
                                              std::chrono::system_clock::time_point now);

void install_account_services(host::Host& host, const host::AppConfig& config);

}  // namespace tessary::app
