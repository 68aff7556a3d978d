// Desktop notifications for pages, over the freedesktop notification service on the session bus.
//
//   host:notification.permission  {}                         "granted" or "denied"
//   host:notification.request     {}                         "granted" or "denied"
//   host:notification.show        {title: text, body: text}  null once the server took it
//
// There is no per-program permission on this desktop: notifications are "granted" when a server
// owns org.freedesktop.Notifications or the bus can start one, else "denied". A request asks the
// same question (there is no prompt to show).
#pragma once

#include <functional>
#include <string>

namespace tessary::host {

class Host;

inline constexpr const char* kNotificationPermissionService = "host:notification.permission";
inline constexpr const char* kNotificationRequestService = "host:notification.request";
inline constexpr const char* kNotificationShowService = "host:notification.show";

/** Answers on the main thread whether a notification server is there or can be started. */
void notification_server_available(std::function<void(bool)> done);

void install_notification_services(Host& host);

}  // namespace tessary::host
