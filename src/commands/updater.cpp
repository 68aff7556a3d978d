/*
 * Takes an update from check to installation and remembers the offers in between. A check stores
 * the manifest of a newer version under the window's label and a new id; the install finds it by
 * that pair, downloads the package, verifies the signature and the version it names, and only then
 * unpacks. g_mutex guards the settings, the id counter and the offers, and is not held during
 * network or file work. A separate flag lets one install run at a time.
 */
#include "commands/updater.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "commands/minisign.hpp"
#include "commands/update_http.hpp"
#include "commands/update_manifest.hpp"
#include "commands/update_package.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"

namespace tessary::commands {
namespace {

std::mutex g_mutex;
UpdaterSettings g_settings;
std::uint32_t g_next_rid = 1;
// The manifests stay here and callers hold only an id, so an install uses the address and
// signature that the check received.
std::map<std::string, std::map<std::uint32_t, UpdateManifest>> g_pending;  // by window label
std::atomic<bool> g_installing{false};

struct InstallSlot {
  // exchange answers the old value, so only the caller that found false owns the slot. The
  // destructor must test this, or a refused second install would free the slot of the first.
  InstallSlot() : taken(!g_installing.exchange(true)) {}
  ~InstallSlot() {
    if (taken) g_installing = false;
  }
  bool taken;
};

}  // namespace

// Cuts off the part that manifest_url adds again. Without "/releases/" the position is npos and
// the whole endpoint is kept.
std::string update_origin_of(std::string_view endpoint) {
  const auto at = endpoint.find("/releases/");
  return std::string(endpoint.substr(0, at));
}

UpdaterSettings updater_settings_from(UpdaterSettings built_in) {
  const char* origin = std::getenv(kUpdateOriginVariable);
  if (origin == nullptr || *origin == '\0') return built_in;
  if (!std::string_view(origin).starts_with("http://") && !std::string_view(origin).starts_with("https://")) {
    return built_in;
  }
  if (!is_loopback_address(origin)) {
    spdlog::warn("Ignored {}: only loopback update servers may replace the built-in one", kUpdateOriginVariable);
    return built_in;
  }
  built_in.origin = origin;
  // Read only after the origin was accepted, so the key cannot be replaced on its own. A variable
  // that is set but empty clears the key, and installing then fails for want of one.
  if (const char* key = std::getenv(kUpdatePublicKeyVariable); key != nullptr) built_in.public_key = key;
  return built_in;
}

void configure_updater(UpdaterSettings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::move(settings);
}

UpdaterSettings updater_settings() {
  std::lock_guard lock(g_mutex);
  return g_settings;
}

Result<models::JsonValue> check_update_with_channel(const std::string& window_label, const std::string& channel) {
  // A copy, so the whole check works with one set of settings even if they are configured anew
  // meanwhile.
  const UpdaterSettings settings = updater_settings();
  if (settings.origin.empty()) return fail("The updater is not configured: no update server");
  auto running = parse_semver(settings.current_version);
  if (!running) return fail(running.error());
  auto body = fetch_update_text(manifest_url(settings.origin, channel));
  if (!body) return fail(body.error());
  auto manifest = read_update_manifest(*body);
  if (!manifest) return fail(manifest.error());
  auto offered = parse_semver(manifest->version);
  if (!offered) return fail(offered.error());
  // Null means there is nothing to offer. With 1.4.0 running, 1.4.0 compares as 0 and 1.4.0-beta.2
  // as -1, and both end here.
  if (compare_semver(*offered, *running) <= 0) return models::JsonValue(nullptr);

  models::JsonValue answer = models::JsonValue::object();
  // Taken only now, so a slow server does not block the other functions.
  std::lock_guard lock(g_mutex);
  const std::uint32_t rid = g_next_rid++;
  answer["rid"] = rid;
  answer["currentVersion"] = settings.current_version;
  answer["version"] = manifest->version;
  answer["date"] = manifest->date ? models::JsonValue(*manifest->date) : models::JsonValue(nullptr);
  answer["body"] = manifest->notes ? models::JsonValue(*manifest->notes) : models::JsonValue(nullptr);
  answer["rawJson"] = models::JsonValue::parse(*body);  // as received, keys in their order
  // Moved last, after the answer has copied its fields. Earlier offers to this window stay valid
  // beside it.
  g_pending[window_label].emplace(rid, std::move(*manifest));
  return answer;
}

// An install already past its lookup goes on, because it works on its own copy of the manifest.
void drop_pending_updates(const std::string& window_label) {
  std::lock_guard lock(g_mutex);
  g_pending.erase(window_label);
}

bool has_pending_update(const std::string& window_label, std::uint32_t rid) {
  std::lock_guard lock(g_mutex);
  auto window = g_pending.find(window_label);
  return window != g_pending.end() && window->second.contains(rid);
}

Status check_signed_version(std::string_view trusted_comment, const std::string& offered,
                            const std::string& running) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < trusted_comment.size();) {
    const auto start = trusted_comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it; min turns npos into the end of the text.
    const auto end = std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    words.push_back(trusted_comment.substr(start, end - start));
    at = end;
  }
  bool named = false;
  // Whole neighbouring words must match, as in "tessary 1.5.0"; a search within the text would
  // also accept "1.5.0" inside "11.5.0". Writing i + 1 < size keeps an empty list from wrapping
  // below zero.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) named = named || (words[i] == "tessary" && words[i + 1] == offered);
  if (!named) return fail("Update signature does not name the offered version " + offered);
  auto signed_version = parse_semver(offered);
  auto running_version = parse_semver(running);
  if (!signed_version) return fail(signed_version.error());
  if (!running_version) return fail(running_version.error());
  // The check already compared versions, but on the manifest's word alone; here the version is the
  // one the signed comment names.
  if (compare_semver(*signed_version, *running_version) <= 0) {
    return fail("Update refused: version " + offered + " is not newer than the running " + running);
  }
  return {};
}

Status download_and_install(const std::string& window_label, std::uint32_t rid, const InstallEventSink& on_event) {
  // Lives until the function returns, so every exit frees the slot.
  InstallSlot slot;
  if (!slot.taken) return fail(kInstallRunningError);
  UpdaterSettings settings;
  UpdateManifest manifest;
  {
    std::lock_guard lock(g_mutex);
    settings = g_settings;
    auto window = g_pending.find(window_label);
    if (window == g_pending.end() || !window->second.contains(rid)) return fail("No pending update with id " + std::to_string(rid));
    // Copied, because the window may drop its offers during the download. The stored one is erased
    // only after success, so a failed install can be tried again with the same id.
    manifest = window->second.at(rid);
  }
  // The key and signature are parsed before the transfer, so an unusable one fails without a
  // download.
  if (settings.public_key.empty()) return fail(kNoUpdateKeyError);
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return fail(key.error());
  auto signature = parse_minisign_signature(manifest.signature);
  if (!signature) return fail(signature.error());

  // Downloaded beside the program so that the renames stay on one file system.
  const std::filesystem::path download = settings.program_dir / (".tessary-download-" + new_uuid_v4());
  auto remove_download = [&download] {
    std::error_code ignored;
    std::filesystem::remove(download, ignored);
  };
  auto fetched = download_update_file(
      manifest.url, download,
      [&](std::optional<std::uint64_t> total) {
        on_event("Started", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
      },
      [&](std::uint64_t chunk, std::optional<std::uint64_t>) { on_event("Progress", {{"chunkLength", chunk}}); });
  if (!fetched) {
    remove_download();
    return fetched;
  }
  // Reports the end of the transfer only; verification and installation can still fail after it.
  on_event("Finished", nlohmann::json::object());
  // Nothing of the package is opened as an archive before its signature holds, and the signed
  // comment names the version offered: a package signed for another version is not this update.
  if (auto verified = verify_minisign_file(download, *signature, *key); !verified) {
    remove_download();
    return verified;
  }
  if (auto bound = check_signed_version(signature->trusted_comment, manifest.version, settings.current_version);
      !bound) {
    remove_download();
    return bound;
  }
  auto installed = install_update_package(download, settings.program_dir);
  remove_download();
  if (!installed) return installed;
  std::lock_guard lock(g_mutex);
  // Looked up again because the lock was released in between and the window's entry may be gone.
  if (auto window = g_pending.find(window_label); window != g_pending.end()) window->second.erase(rid);
  return {};
}

}  // namespace tessary::commands
