/*
 * Turns addresses handed over by the desktop into events for the pages. handle_deep_links parses
 * each address, logs a shortened form, emits the full text and then brings up the main window.
 * Parsing goes through GLib's GUri with percent escapes left as they are, so the emitted text
 * keeps its encoding.
 */
#include "app/deep_links.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "app/main_window.hpp"
#include "common/log.hpp"

namespace tessary::app {
namespace {

// Owned copies, so the parts stay valid after parse_url releases the GUri.
struct UrlParts {
  std::string text;  // as the parser writes it back
  std::string host;
  std::string path;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  const std::string copy(url);
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  char* text = g_uri_to_string(uri);
  // GLib gives a null host when the address has none, but its path is never null, at most empty.
  UrlParts parts{text, g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "", g_uri_get_path(uri)};
  g_free(text);
  g_uri_unref(uri);
  return parts;
}

}  // namespace

bool is_deep_link(std::string_view argument, std::string_view scheme) {
  // The size test comes first so that both the index here and the comparison below stay inside the
  // argument; a bare "tessary" without the colon is refused.
  if (argument.size() <= scheme.size() || argument[scheme.size()] != ':') return false;
  return std::equal(scheme.begin(), scheme.end(), argument.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

std::string deep_link_route(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return "";
  if (!parts->host.empty()) return parts->host;
  std::string_view path = parts->path;
  while (path.starts_with('/')) path.remove_prefix(1);
  // Without a slash, find gives npos and substr takes the whole rest, so "tessary:auth" also
  // yields "auth".
  return std::string(path.substr(0, path.find('/')));
}

std::string loggable_url(std::string_view url) {
  const std::string copy(url);
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return "<unparsable address>";
  char* text = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                          g_uri_get_port(uri), g_uri_get_path(uri), nullptr, nullptr);
  std::string out = text;
  g_free(text);
  g_uri_unref(uri);
  return out;
}

void handle_deep_links(host::Host& host, const std::vector<std::string>& urls) {
  spdlog::info("Deep link received: {} address(es)", urls.size());
  for (const auto& url : urls) {
    auto parts = parse_url(url);
    if (!parts) {
      spdlog::warn("Ignored a deep link that is not an address");
      continue;
    }
    const std::string shown = loggable_url(parts->text);
    spdlog::info("Processing deep link URL: {} (host: {}, path: {})", shown, parts->host, parts->path);
    const std::string route = deep_link_route(parts->text);
    // The route decides only which line is logged; both branches go on to emit the same event.
    if (route == "auth") {
      spdlog::info("Routing to auth-callback");
    } else {
      spdlog::warn("Unknown deep link route: '{}' (url: {}), treating as auth-callback", route, shown);
    }
    host.emit(kAuthCallbackEvent, parts->text);
    show_or_create_main_window(host);
  }
}

}  // namespace tessary::app
