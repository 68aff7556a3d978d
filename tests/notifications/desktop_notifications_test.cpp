// Whether pages may show notifications: granted exactly when a notification server owns its name
// on the session bus (the private bus of this process has no service activation).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>

#include "host/desktop_notifications.hpp"
#include "support/secret_service_session.hpp"

namespace tessary::host {
namespace {

std::optional<bool> ask_available() {
  std::optional<bool> answer;
  notification_server_available([&answer](bool available) { answer = available; });
  for (int i = 0; i < 2000 && !answer; ++i) g_main_context_iteration(nullptr, TRUE);
  return answer;
}

TEST(DesktopNotifications, GrantedOnlyWhileAServerOwnsTheName) {
  testing::SecretServiceSession bus(/*with_keyring=*/false);
  EXPECT_EQ(ask_available(), std::optional<bool>(false));

  // Another client of the bus takes the notification server's name, as a daemon does.
  GError* error = nullptr;
  GDBusConnection* server = g_dbus_connection_new_for_address_sync(
      bus.bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(server, nullptr) << (error != nullptr ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(server, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
  g_variant_unref(reply);
  EXPECT_EQ(ask_available(), std::optional<bool>(true));

  g_dbus_connection_close_sync(server, nullptr, nullptr);
  g_object_unref(server);
  EXPECT_EQ(ask_available(), std::optional<bool>(false));
}

}  // namespace
}  // namespace tessary::host
