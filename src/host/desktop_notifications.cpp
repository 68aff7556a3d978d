/*
 * Tells whether desktop notifications can be shown, and shows them, through services registered on
 * the host. The availability check is a chain of asynchronous bus calls: NameHasOwner first, then
 * ListActivatableNames when no owner was found, with one heap-allocated Query handed from step to
 * step until finish frees it. Showing takes a detached thread per request, and a mutex lets one of
 * them use libnotify at a time.
 */
#include "host/desktop_notifications.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

#include "host/host.hpp"

namespace tessary::host {
namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr int kBusTimeoutMs = 5000;

// Belongs to whichever step of the chain is running. Each path through the chain must end in
// finish exactly once, or the query and its bus reference leak.
struct Query {
  std::function<void(bool)> done;
  GDBusConnection* bus = nullptr;
};

// Runs the callback first, then drops the bus reference and the query, so callers must not touch
// `query` afterwards.
void finish(Query* query, bool available) {
  query->done(available);
  if (query->bus != nullptr) g_object_unref(query->bus);
  delete query;
}

// The second question: can the bus start a server on demand?
void on_activatable(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<Query*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool found = false;
  if (reply != nullptr) {
    GVariantIter* names = nullptr;
    const char* name = nullptr;
    // The iterator is ours to free, but "&s" only borrows each name from `reply`, so the
    // comparison has to happen before the reply is released.
    g_variant_get(reply, "(as)", &names);
    while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kNotificationsName) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
  } else {
    spdlog::warn("Notification server check failed: {}", error->message);
    g_error_free(error);
  }
  finish(query, found);
}

// A failed call leaves `owned` false, so the activatable names are still asked for before the
// answer becomes no.
void on_has_owner(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<Query*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A gboolean rather than a bool, because g_variant_get writes a full gboolean for "b".
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    spdlog::warn("Notification server check failed: {}", error->message);
    g_error_free(error);
  }
  if (owned) return finish(query, true);
  g_dbus_connection_call(query->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         kBusTimeoutMs, nullptr, on_activatable, query);
}

// libnotify keeps process-wide state; one notification is sent at a time, off the main thread
// (sending waits for the server's answer).
std::mutex g_notify_mutex;

// Gives an empty string on success, else the message for the caller. The lock covers the init
// check as well, so two threads cannot both find libnotify uninitialised and start it.
std::string show_notification(const std::string& title, const std::string& body) {
  std::lock_guard lock(g_notify_mutex);
  if (!notify_is_initted() && !notify_init("Tessary")) return "Failed to show notification: no notification service";
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), "tessary");
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string text = std::string("Failed to show notification: ") + (error != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

void notification_server_available(std::function<void(bool)> done) {
  auto* query = new Query{std::move(done)};
  GError* error = nullptr;
  // Connecting is synchronous, so without a bus `done` runs before this function returns;
  // otherwise it runs later from the main context the calls were started in. Callers must cope
  // with both.
  query->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (query->bus == nullptr) {
    spdlog::warn("Notification server check failed: {}", error != nullptr ? error->message : "no session bus");
    if (error != nullptr) g_error_free(error);
    return finish(query, false);
  }
  g_dbus_connection_call(query->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kNotificationsName), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, on_has_owner, query);
}

void install_notification_services(Host& host) {
  auto answer_permission = [](const std::string&, const nlohmann::json&, CommandReply reply) {
    notification_server_available([reply](bool available) { reply(true, available ? "granted" : "denied"); });
  };
  host.add_service(kNotificationPermissionService, answer_permission);
  host.add_service(kNotificationRequestService, answer_permission);
  host.add_service(kNotificationShowService, [](const std::string&, const nlohmann::json& args, CommandReply reply) {
    auto text = [&args](const char* key) -> const nlohmann::json* {
      auto found = args.find(key);
      // On arguments that are not an object, find gives end(), so a list or null is refused below
      // like a missing key.
      return found != args.end() && found->is_string() ? &*found : nullptr;
    };
    const nlohmann::json* title = text("title");
    const nlohmann::json* body = text("body");
    if (title == nullptr || body == nullptr) {
      return reply(false, "Invalid arguments for host:notification.show: \"title\" and \"body\" must be texts");
    }
    // The thread takes its own copies of both texts, since `args` is a reference that need not
    // outlive this call. The reply is then made from that thread.
    std::thread([title = title->get<std::string>(), body = body->get<std::string>(), reply] {
      std::string failure = show_notification(title, body);
      if (failure.empty()) {
        reply(true, nullptr);
      } else {
        spdlog::warn("{}", failure);
        reply(false, failure);
      }
    }).detach();
  });
}

}  // namespace tessary::host
