// Deep links: addresses of the application's own scheme ("tessary:") that the desktop opens the
// application with. Each becomes the "auth-callback" event, after which the main window shows.
// Logs never carry a whole address: query and fragment hold sign-in codes and tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace tessary::app {

inline constexpr const char* kAuthCallbackEvent = "auth-callback";

// True when `argument` is an address of `scheme` (case-insensitive scheme, then ':').
bool is_deep_link(std::string_view argument, std::string_view scheme);

// The host when there is one, else the first path segment ("auth" for "tessary:///auth/x").
std::string deep_link_route(std::string_view url);

// The address without user info, query and fragment: what may appear in a log line.
std::string loggable_url(std::string_view url);

// Emits "auth-callback" with each address (in order) and shows the main window after each.
void handle_deep_links(host::Host& host, const std::vector<std::string>& urls);

}  // namespace tessary::app
