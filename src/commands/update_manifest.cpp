/*
 * Turns the text of an update manifest into a checked UpdateManifest, and holds the version and
 * time rules that go with it. read_update_manifest parses the JSON, takes the version, notes and
 * date, then picks the object that carries the package address and signature. It does not check
 * the version's syntax; callers pass it to parse_semver and compare the results with
 * compare_semver. Nothing here keeps state, and bad input comes back as a failed Result.
 */
#include "commands/update_manifest.hpp"

#include <date/date.h>

#include <charconv>
#include <cstdio>
#include <sstream>

namespace tessary::commands {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // "0" is accepted but "01" is not. The whole text must be consumed below, so "1x" and a number
  // too big for 64 bits also fail.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A value of the wrong type counts as absent: numeric notes are ignored, while a numeric version
// makes the manifest fail as missing one.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const std::string original(text);
  // Build data goes first because it may itself contain a '-'. "1.2.3-beta.1+a-b" becomes
  // "1.2.3-beta.1", then the core "1.2.3" and the parts "beta" and "1".
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer version;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view rest = text.substr(dash + 1);
    while (true) {
      const auto dot = rest.find('.');
      std::string_view part = rest.substr(0, dot);
      // Refuses "1.0.0-" and "1.0.0-a..b".
      if (part.empty()) return fail("Invalid version: " + original);
      version.prerelease.emplace_back(part);
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos) || !parse_number(core.substr(0, dot), *parts[i])) {
      return fail("Invalid version: " + original);
    }
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers a release is newer than its prereleases: 1.0.0 against 1.0.0-beta gives 1 -
  // 0 = 1, and two releases give 0.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return static_cast<int>(a.prerelease.empty()) - static_cast<int>(b.prerelease.empty());
  }
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    if (x == y) continue;
    const bool x_num = is_numeric(x);
    const bool y_num = is_numeric(y);
    if (x_num && y_num) {
      // Numbers are compared as text, first by length, so no size can overflow: "9" is older than
      // "10" because it is shorter.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    // A numeric part ranks below a textual one, so 1.0.0-1 is older than 1.0.0-alpha.
    if (x_num != y_num) return x_num ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // All shared parts are equal, so the longer list is newer: "beta" comes before "beta.1".
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

Result<std::string> rfc3339_to_utc_z(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::sys_time<std::chrono::nanoseconds> time;
  std::string input(text);
  // %Ez reads "+08:00"; a "Z" designator is read as offset zero.
  if (!input.empty() && (input.back() == 'Z' || input.back() == 'z')) {
    // The final "Z" is overwritten with '+' and "00:00" is added, so "10:00:00Z" is read as
    // "10:00:00+00:00".
    input.back() = '+';
    input += "00:00";
  }
  in.str(input);
  in >> date::parse("%FT%T%Ez", time);
  if (in.fail()) return fail("Invalid publication time: " + std::string(text));
  // The parsed time is already in UTC: "2024-05-01T10:00:00.5+08:00" gives "2024-05-01T02:00:00Z".
  return date::format("%FT%TZ", date::floor<std::chrono::seconds>(time));
}

std::string manifest_url(std::string_view origin, std::string_view channel) {
  std::string base(origin);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + (channel == "beta" ? "/releases/update-manifest-beta.json" : "/releases/update-manifest.json");
}

Result<UpdateManifest> read_update_manifest(std::string_view body) {
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception.
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return fail("Failed to read the update manifest: not a JSON object");
  UpdateManifest manifest;
  auto version = optional_text(document, "version");
  if (!version) return fail("Failed to read the update manifest: missing \"version\"");
  // A leading "v" is common in release tags.
  manifest.version = version->starts_with('v') ? version->substr(1) : *version;
  manifest.notes = optional_text(document, "notes");
  if (auto pub_date = optional_text(document, "pub_date")) {
    auto converted = rfc3339_to_utc_z(*pub_date);
    // A missing date is fine, but one that is present and unreadable fails the whole manifest.
    if (!converted) return fail("Failed to read the update manifest: " + converted.error());
    manifest.date = *converted;
  }
  const nlohmann::json* entry = nullptr;
  if (auto platforms = document.find("platforms"); platforms != document.end() && platforms->is_object()) {
    for (std::string_view target : kPlatformTargets) {
      if (auto found = platforms->find(std::string(target)); found != platforms->end() && found->is_object()) {
        entry = &*found;
        break;
      }
    }
    // Once "platforms" is an object, the top level is no longer a fallback; a manifest without
    // this platform fails.
    if (entry == nullptr) {
      return fail("Failed to read the update manifest: no package for platform " + std::string(kPlatformTargets[1]));
    }
  } else {
    entry = &document;
  }
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || !signature) return fail("Failed to read the update manifest: missing \"url\" or \"signature\"");
  manifest.url = *url;
  manifest.signature = *signature;
  // Moved last, because entry points into document until the address and signature have been
  // copied.
  manifest.raw = std::move(document);
  return manifest;
}

}  // namespace tessary::commands
