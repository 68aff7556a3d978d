// Update checking and installation. check_update_with_channel reads the channel's manifest from
// the update origin and keeps an offered update in the calling window's table of pending updates
// (u32 ids, freed with the window). download_and_install fetches the package of a pending update
// into the program's folder, checks its minisign signature with the configured key and that the
// signed trusted comment names the offered version ("tessary 1.17.0"), and only then unpacks it
// over the program by renames. One installation runs at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands {

struct UpdaterSettings {
  std::string origin;           // scheme and host of the update server, e.g. https://updates.example
  std::string public_key;       // minisign key as the configuration writes it; empty: none
  std::string current_version;  // the running program's version
  std::filesystem::path program_dir;  // where the package is installed
};

// Variables that point the updater at a test server. Honoured only when the origin is an
// address on this machine's loopback interface.
inline constexpr const char* kUpdateOriginVariable = "TESSARY_UPDATE_ORIGIN";
inline constexpr const char* kUpdatePublicKeyVariable = "TESSARY_UPDATE_PUBKEY";
inline constexpr const char* kNoUpdateKeyError =
    "Updates cannot be installed: no update signing key is configured in this build";
inline constexpr const char* kInstallRunningError = "An update is already being installed";

// The origin of a configured manifest address (everything before "/releases/").
std::string update_origin_of(std::string_view endpoint);
// Applies the loopback-only overrides of the environment to the built-in settings.
UpdaterSettings updater_settings_from(UpdaterSettings built_in);
void configure_updater(UpdaterSettings settings);
UpdaterSettings updater_settings();

// Null when no newer version is offered; else the UpdateMetadata object, its `rid` valid in the
// pending table of `window_label`.
Result<models::JsonValue> check_update_with_channel(const std::string& window_label, const std::string& channel);

// Forgets the pending updates of a window (it is gone).
void drop_pending_updates(const std::string& window_label);
bool has_pending_update(const std::string& window_label, std::uint32_t rid);

// "Started" {contentLength}, "Progress" {chunkLength}, "Finished" {}.
using InstallEventSink = std::function<void(const std::string& event, const nlohmann::json& data)>;
// The signed trusted comment names `offered` as the words "tessary <version>", and that version
// is newer than `running`.
Status check_signed_version(std::string_view trusted_comment, const std::string& offered, const std::string& running);

Status download_and_install(const std::string& window_label, std::uint32_t rid, const InstallEventSink& on_event);

}  // namespace tessary::commands
