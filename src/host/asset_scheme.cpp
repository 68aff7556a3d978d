/*
 * Serves a web view's requests under the registered scheme from an embedded file table.
 * Registration hands WebKit a heap-allocated state, which on_scheme_request gets back with each
 * request. finish_with_asset decodes the path, passes host paths to the route, and otherwise
 * resolves the path to a table entry, decompresses it and sends it with the policy header. Each
 * request ends either in respond or in refuse_scheme_request, unless a route takes it over and
 * finishes it itself.
 */
#include "host/asset_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "common/log.hpp"

namespace tessary::host {
namespace {

// Values are whole Content-Type headers, parameters included. The array size is written out, so a
// new entry must raise it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kMimeTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
}};

// Lives as long as WebKit keeps the registration. The table is only a view, so the entries behind
// it must stay in place.
struct SchemeState {
  std::span<const EmbeddedFile> table;
  std::string content_security_policy;
  HostRoute route;
};

void delete_string(gpointer data) { delete static_cast<std::string*>(data); }

// Answers with `body` (taken over without a copy) as `mime` (which may carry parameters).
void respond(WebKitURISchemeRequest* request, std::string body, const std::string& mime,
             std::initializer_list<std::pair<const char*, const char*>> more_headers) {
  // The string moves to the heap because WebKit may read the stream after this function has
  // returned. The GBytes points into its buffer, and delete_string frees it when the last
  // reference goes.
  auto* owned = new std::string(std::move(body));
  const gsize length = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), length, delete_string, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // WebKit gets the bare type here and the full value in the header below: "text/css;
  // charset=utf-8" gives "text/css". Without a semicolon, find answers npos and substr keeps the
  // whole text.
  webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  for (const auto& [name, value] : more_headers) soup_message_headers_append(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_asset(WebKitURISchemeRequest* request, const SchemeState& state) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null or empty path counts as the root.
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  // Keys are plain paths; an escape that does not decode (or decodes to NUL) finds nothing.
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  // Tested before the table, because the page fallback would otherwise answer an unknown host path
  // with "/index.html". For "/.host/a/b" the route receives "a/b", a view into the local path, so
  // a route that finishes the request later must copy it first.
  if (path.starts_with(kHostPathPrefix)) {
    if (!state.route) return refuse_scheme_request(request, "Asset not found: " + path);
    return state.route(request, std::string_view(path).substr(kHostPathPrefix.size()));
  }
  auto answer = answer_asset_request(state.table, path);
  if (!answer) return refuse_scheme_request(request, answer.error());
  const std::string mime(answer->mime_type);
  respond(request, std::move(answer->body), mime,
          {{"Content-Security-Policy", state.content_security_policy.c_str()},
           {"X-Content-Type-Options", "nosniff"},
           {"Cache-Control", "no-cache"}});
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  finish_with_asset(request, *static_cast<const SchemeState*>(user_data));
}

}  // namespace

void refuse_scheme_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_scheme_request(WebKitURISchemeRequest* request, std::string body) {
  respond(request, std::move(body), "application/octet-stream", {{"Cache-Control", "no-store"}});
}

// Only a dot after the last slash starts an extension: in "/v1.2/readme" the dot at 3 lies before
// the slash at 5, so the generic type is returned. "/a/b.min.js" yields ".js". The comparison is
// case-sensitive.
std::string_view mime_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view extension = key.substr(dot);
  for (const auto& [known, type] : kMimeTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> table, std::string_view path) {
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty()) path = "/";
  if (const auto* exact = find_embedded_file(table, path)) return exact;

  // Trailing slashes are dropped, but a lone "/" stays.
  std::string trimmed(path);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/docs/" tries "/docs.html", "/docs/index.html", then "/index.html". The root is replaced by
  // an empty text in the second candidate, which avoids "//index.html".
  const std::string candidates[] = {trimmed + ".html", (trimmed == "/" ? "" : trimmed) + "/index.html",
                                    "/index.html"};
  for (const auto& candidate : candidates) {
    if (const auto* found = find_embedded_file(table, candidate)) {
      spdlog::debug("Asset {} answered by {}", path, candidate);
      return found;
    }
  }
  return nullptr;
}

Result<AssetAnswer> answer_asset_request(std::span<const EmbeddedFile> table, std::string_view path) {
  const EmbeddedFile* file = resolve_asset(table, path);
  if (file == nullptr) return fail("Asset not found: " + std::string(path));
  auto body = decompress_embedded_file(*file);
  if (!body) return fail(body.error());
  // The type follows the key that answered, not the path asked for: "/settings" answered by
  // "/index.html" is sent as HTML.
  return AssetAnswer{std::move(*body), std::string(mime_type_for(file->key)), file->key};
}

void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> table,
                           std::string content_security_policy, HostRoute route) {
  // Ownership passes to the context through the destroy callback given below, so nothing here
  // deletes the state.
  auto* state = new SchemeState{table, std::move(content_security_policy), std::move(route)};
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_scheme_request, state,
      [](gpointer data) { delete static_cast<SchemeState*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tessary::host
