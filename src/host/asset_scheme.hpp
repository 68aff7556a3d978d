// The app:// scheme: answers a web view's request for a page, script, style sheet or image from
// the embedded asset table, decompressing it on each request. Unknown paths fall back to the
// page (path + ".html", path + "/index.html", then "/index.html") so client-side routes work.
// Every answer carries the strict content security policy of the configuration.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/embedded_files.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace tessary::host {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";
// Paths under this prefix are not assets: the host answers them itself (see `HostRoute`).
inline constexpr std::string_view kHostPathPrefix = "/.host/";

// Answers a request for a path under kHostPathPrefix (the path is passed without the prefix).
// It must finish the request, with an answer or an error.
using HostRoute = std::function<void(WebKitURISchemeRequest* request, std::string_view path)>;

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

// Registers app:// on the context (secure, CORS-enabled) to serve `table` with the given policy,
// and paths under kHostPathPrefix through `route` (refused when there is none). The table must
// outlive the context.
void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> table,
                           std::string content_security_policy, HostRoute route = {});

// Finishes a request with an error carrying `text`.
void refuse_scheme_request(WebKitURISchemeRequest* request, const std::string& text);
// Finishes a request with `body` as it is (application/octet-stream, never cached).
void answer_scheme_request(WebKitURISchemeRequest* request, std::string body);

}  // namespace tessary::host
