// The app:// scheme: answers a web view's request for a page, script, style sheet or image from
// the embedded asset table, decompressing it on each request. Unknown paths fall back to the
// page (path + ".html", path + "/index.html", then "/index.html") so client-side routes work.
// Every answer carries the strict content security policy of the configuration.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/embedded_files.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tessary::host {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";

struct AssetAnswer {
  std::string body;
  std::string mime_type;
  std::string_view served_key;  // the table key that answered
};

// Content type by the key's extension; "application/octet-stream" for unknown ones.
std::string_view mime_type_for(std::string_view key);

// The table entry that answers `path` (no query or fragment), or nullptr when even "/index.html"
// is missing.
const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> table, std::string_view path);

// Resolves and decompresses; fails with "Asset not found: <path>" when nothing answers.
Result<AssetAnswer> answer_asset_request(std::span<const EmbeddedFile> table, std::string_view path);

// Registers app:// on the context (secure, CORS-enabled) to serve `table` with the given policy.
// The table must outlive the context.
void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> table,
                           std::string content_security_policy);

}  // namespace tessary::host
