/*
 * Exports a tray item as a D-Bus object, with its menu on a second path, and announces it to the
 * status notifier watcher. One heap-allocated state object is the user data of the bus callbacks,
 * the menu signals and the retry timer, so it has to stay at one address until the destructor has
 * detached them. Registration waits for two events that may come in either order, owning the
 * item's bus name and seeing a watcher, and is repeated after a refusal. Hosts then read
 * properties and call methods, which end in the caller's handlers. The icon alone is guarded by a
 * mutex, since it may be replaced from another thread while the bus reads it.
 */
#include "host/status_notifier_item.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/log.hpp"

namespace tessary::host {
namespace {

// Serves both as the watcher's bus name and as the interface name of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The contract the bus sees. Each property here needs a branch in on_get_property that returns
// exactly the declared type, and the argument types decide how on_method_call may unpack its
// parameters.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

struct StatusNotifierItem::Impl {
  std::string id;
  std::string bus_name;
  // Any of these may be empty, so each is tested before it is called.
  TrayItemHandlers handlers;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  DbusmenuServer* menu_server = nullptr;
  std::vector<DbusmenuMenuitem*> menu_items;  // owned by the root
  // Goes back to false when the watcher vanishes; atomic so that it can be read outside the main
  // loop's thread.
  std::atomic<bool> registered{false};
  bool name_owned = false;       // our well-known name is ours on the bus
  guint retry_source = 0;        // a registration tried again shortly
  bool watcher_present = false;  // a watcher runs
  GCancellable* cancellable = g_cancellable_new();  // pending calls end with the item

  // Guards the icon between set_icon and a property read; mutable because icon_pixmap is const.
  mutable std::mutex icon_mutex;
  TrayIconPixels icon;

  // Builds the IconPixmap value as an array holding one (width, height, bytes) entry. The result
  // is a floating reference, which the D-Bus layer takes over.
  GVariant* icon_pixmap() const {
    std::lock_guard lock(icon_mutex);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // An icon without a size leaves the array empty, which is still a valid value because the
    // builder was given the full type.
    if (icon.width > 0 && icon.height > 0) {
      const auto argb = rgba_to_network_argb(icon.rgba);
      // The bytes are copied into the variant, so the local vector may end with this block.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                            bytes);
    }
    return g_variant_builder_end(&builder);
  }

  // Arms a single timer of 250 ms. A pending timer is kept rather than doubled, and without a
  // watcher nothing is armed, because the watcher's next appearance starts the registration
  // anyway.
  void retry_later() {
    if (retry_source != 0 || !watcher_present) return;
    retry_source = g_timeout_add(
        250,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          // Cleared before the new attempt: the source ends with this call, and a non-zero value
          // would keep a further refusal from arming the next timer and make the destructor remove
          // a source that is gone.
          self->retry_source = 0;
          // Checks both conditions again, since the name or the watcher may have been lost during
          // the wait.
          self->register_when_ready();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The watcher checks that the name it is given has an owner, so both must hold.
  void register_when_ready() {
    if (name_owned && watcher_present) register_with_watcher();
  }

  // Sends the item's bus name without blocking; the answer arrives in the callback on the main
  // loop. No answer within 5000 ms counts as an error and leads to a retry like a refusal.
  void register_with_watcher() {
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // This test must come before any use of `data`: the destructor cancels the call, and the
          // callback runs afterwards, when the state it points to has been freed.
          if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);  // the item is gone
            return;
          }
          auto* self = static_cast<Impl*>(data);
          if (reply != nullptr) {
            g_variant_unref(reply);
            self->registered = true;
          } else {
            // A watcher that has just taken its name may not have exported its object yet.
            spdlog::warn("Tray: the status notifier watcher refused the item: {}", error->message);
            g_error_free(error);
            self->retry_later();
          }
        },
        this);
  }
};

// Moves alpha from the end of each pixel to its front: the bytes 10, 20, 30, 255 become 255, 10,
// 20, 30. Trailing bytes that make no whole pixel are dropped, so an input of 10 bytes gives 8.
std::vector<std::uint8_t> rgba_to_network_argb(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size() - rgba.size() % 4);
  // Written as i + 3 < size, because size - 4 would wrap around for inputs shorter than one pixel.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

namespace {

using Impl = StatusNotifierItem::Impl;

// Answers the host's method calls. Each call is given its empty reply before a handler runs, so
// the host does not wait for the caller's code.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const std::string name = method;
  // Scroll carries (int, string), so it has to leave before the (ii) unpacking below.
  if (name == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    if (self->handlers.on_activate) self->handlers.on_activate(x, y);
  } else if (name == "ContextMenu") {
    if (self->handlers.on_context_menu) self->handlers.on_context_menu(x, y);
  }
  // SecondaryActivate (middle click) does nothing.
}

// Returns a new value for each read, so the icon is taken as it is at that moment. A null return
// must come with `error` set, which the last branch does for unknown names.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->id.c_str());
  if (name == "Title") return g_variant_new_string("");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "IconPixmap") return self->icon_pixmap();
  if (name == "ToolTip") {
    // The empty pixmap list needs its element type spelled out, since no element is there to infer
    // it from.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "", "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(StatusNotifierItem::kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", property);
  return nullptr;
}

// The null entry is the property setter: every property in the XML is read-only.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

// Shared by the root and the entries. A choice reports the id attached to the entry, an opening
// reports the empty string; an entry whose own id is empty would therefore look like an opening.
gboolean on_menu_item_event(DbusmenuMenuitem* item, gchar* name, GVariant*, guint, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const std::string event = name != nullptr ? name : "";
  if (self->handlers.on_menu_event) {
    if (event == DBUSMENU_MENUITEM_EVENT_ACTIVATED) {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessary-item-id"));
      self->handlers.on_menu_event(id != nullptr ? id : "");
    } else if (event == DBUSMENU_MENUITEM_EVENT_OPENED) {
      self->handlers.on_menu_event("");
    }
  }
  return FALSE;  // the default handling goes on
}

// Reports an opening for hosts that announce it through about-to-show instead of an event.
void on_menu_about_to_show(DbusmenuMenuitem*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->handlers.on_menu_event) self->handlers.on_menu_event("");
}

// Builds a flat menu and returns its root with one reference that the caller must release. The
// signals keep a plain pointer to `self`.
DbusmenuMenuitem* build_menu(Impl& self, const std::vector<TrayMenuItem>& items) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_menu_item_event), &self);
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(on_menu_about_to_show), &self);
  // Id 0 is the root's in the dbusmenu protocol, so entries count from 1 in the order given.
  int next_id = 1;
  for (const TrayMenuItem& entry : items) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id++);
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    // The item owns its own copy of the id and frees it when it ends, so `items` need not outlive
    // this call.
    g_object_set_data_full(G_OBJECT(item), "tessary-item-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_menu_item_event), &self);
    dbusmenu_menuitem_child_append(root, item);
    self.menu_items.push_back(item);
    g_object_unref(item);  // the root holds it
  }
  return root;
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(std::string id,
                                                                      const std::vector<TrayMenuItem>& menu,
                                                                      const TrayIconPixels& icon,
                                                                      TrayItemHandlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->id = std::move(id);
  impl->handlers = std::move(handlers);
  impl->icon = icon;

  GError* error = nullptr;
  impl->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (impl->connection == nullptr) {
    std::string text = std::string("Failed to create tray icon: no session bus: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  impl->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  impl->object_id = g_dbus_connection_register_object(impl->connection, kItemPath, impl->node->interfaces[0], &kVTable,
                                                      impl.get(), nullptr, &error);
  // Zero is the only sign of failure here; valid registration ids are above it.
  if (impl->object_id == 0) {
    std::string text = std::string("Failed to create tray icon: ") + error->message;
    g_error_free(error);
    g_dbus_node_info_unref(impl->node);
    g_object_unref(impl->connection);
    return fail(text);
  }

  impl->menu_server = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = build_menu(*impl, menu);
  dbusmenu_server_set_root(impl->menu_server, root);
  // The server keeps its own reference to the root.
  g_object_unref(root);

  // A well-known name per item, as the protocol asks; the watcher learns it at registration.
  static std::atomic<int> next_item{1};
  // The process id separates programs and the counter separates items within one: process 4242
  // names its first item org.kde.StatusNotifierItem-4242-1 and its second with -2.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_item++);
  // Both outcomes are reported later through the main loop, so create returns before the item is
  // registered, and a name that cannot be had does not make it fail.
  impl->owner_id = g_bus_own_name_on_connection(
      impl->connection, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->name_owned = true;
        self->register_when_ready();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->name_owned = false; }, impl.get(),
      nullptr);
  // Registers now if a watcher runs, later when one starts, and again after it restarts.
  impl->watch_id = g_bus_watch_name_on_connection(
      impl->connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = true;
        self->register_when_ready();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = false;
        // A new watcher knows nothing of earlier registrations, so the flag falls here and rises
        // again after the next accepted call.
        self->registered = false;
      },
      impl.get(), nullptr);
  // Moving the unique_ptr leaves the state at the same address, which the callbacks set up above
  // rely on.
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops whatever could still call back with the state before the state itself is freed: the
// pending call, the timer, the name watch and ownership, and the exported objects. The connection
// is released last because the steps before it still use it.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(impl_->cancellable);
  if (impl_->retry_source != 0) g_source_remove(impl_->retry_source);
  g_object_unref(impl_->cancellable);
  g_bus_unwatch_name(impl_->watch_id);
  g_bus_unown_name(impl_->owner_id);
  g_object_unref(impl_->menu_server);
  g_dbus_connection_unregister_object(impl_->connection, impl_->object_id);
  g_dbus_node_info_unref(impl_->node);
  g_object_unref(impl_->connection);
}

// Stores the pixels first and signals second, since NewIcon carries no data and a host answers it
// by reading IconPixmap. If the signal fails, the new icon stays stored and later reads return it.
Status StatusNotifierItem::set_icon(const TrayIconPixels& icon) {
  {
    // Held for the copy only, so that no property read waits on the bus call below.
    std::lock_guard lock(impl_->icon_mutex);
    impl_->icon = icon;
  }
  GError* error = nullptr;
  // The null destination broadcasts the signal to whichever host listens.
  if (!g_dbus_connection_emit_signal(impl_->connection, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr,
                                     &error)) {
    std::string text = error->message;
    g_error_free(error);
    return fail(text);
  }
  return {};
}

const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name; }

// Can turn false again, because a vanished watcher clears it.
bool StatusNotifierItem::registered() const { return impl_->registered; }

}  // namespace tessary::host
