// Reading an update manifest: the offered version (semantic versioning, compared with the running
// one), the optional notes and publication time, and this platform's package address and
// signature, from "platforms" (the more specific target name first) or from the top level.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::commands {

// Target names of this build, the more specific first.
inline constexpr std::string_view kPlatformTargets[] = {"linux-x86_64-tar", "linux-x86_64"};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // empty: a release
};

Result<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as a is older than, equal to or newer than b (build data ignored).
int compare_semver(const SemVer& a, const SemVer& b);

// An RFC 3339 time in UTC, written YYYY-MM-DDTHH:MM:SSZ (no fraction).
Result<std::string> rfc3339_to_utc_z(std::string_view text);

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // already in the UTC form above
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// The manifest address of a channel under an update origin: the beta manifest for exactly "beta".
std::string manifest_url(std::string_view origin, std::string_view channel);

Result<UpdateManifest> read_update_manifest(std::string_view body);

}  // namespace tessary::commands
