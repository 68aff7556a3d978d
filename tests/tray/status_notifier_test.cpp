// The tray item against the real desktop peers in a private D-Bus session: Debian's
// status-notifier-watcher registers it (again after a restart), dbusmenu-dumper reads its menu,
// gdbus clicks it, and the icon's pixels follow the schedule events.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "host/status_notifier_item.hpp"
#include "scheduler/tray_icon_state.hpp"

namespace tessary {
namespace {

using host::StatusNotifierItem;

// Runs the default main context until `done` holds or `seconds` pass.
bool spin_until(const std::function<bool()>& done, double seconds = 10) {
  // The condition is tested before the deadline, so one that already holds succeeds even with no
  // time left. The iteration does not block, and the 2 ms sleep keeps the loop from using a full
  // core. The return value tells success from timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// A program run while the main context keeps answering the item's D-Bus calls.
struct Finished {
  // Stays -1 unless the program's output was collected, so a failed start or a timeout reads as a
  // failure to callers that compare with 0.
  int status = -1;
  std::string out;
};
// The programs run here call back into the tray item, which lives in this process and answers from
// the default main context. A blocking wait would leave those calls unanswered, so the output is
// read asynchronously while spin_until drives the context for up to 20 seconds.
Finished run_spinning(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  // GLib expects a null-terminated array. The pointers borrow from argv, which must stay unchanged
  // until the process has been started.
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  EXPECT_NE(process, nullptr) << (error ? error->message : "");
  Finished result;
  if (process == nullptr) return result;
  bool done = false;
  // A C callback cannot capture variables, so pointers to the result and the flag travel through
  // its user data argument.
  struct State {
    Finished* result;
    bool* done;
  } state{&result, &done};
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        char* out = nullptr;
        // When collecting the output fails, status and text keep their initial values, but the
        // flag after it is still set so that the wait ends.
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, nullptr, nullptr)) {
          s->result->out = out != nullptr ? out : "";
          s->result->status = g_subprocess_get_exit_status(G_SUBPROCESS(source));
        }
        g_free(out);
        *s->done = true;
      },
      &state);
  spin_until([&] { return done; }, 20);
  g_object_unref(process);
  return result;
}

// Owns one status-notifier-watcher process. It can be started again after stop, which is how the
// restart test makes the watcher's bus name vanish and come back.
class Watcher {
 public:
  void start() {
    GError* error = nullptr;
    process_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
                                "status-notifier-watcher", nullptr);
    ASSERT_NE(process_, nullptr) << error->message;
  }
  void stop() {
    if (process_ == nullptr) return;
    // The process is killed and then waited for, so it is gone before a new one starts. Clearing
    // the pointer makes a second stop, such as the one in the destructor, do nothing.
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
  }
  ~Watcher() { stop(); }

 private:
  GSubprocess* process_ = nullptr;
};

// Gives each test a fresh tray item on the shared private bus, with handlers that write clicks and
// menu choices into the fixture's fields. Tests reach the item from outside, through helper
// programs or a second connection, and then compare those fields or the returned bytes.
class TrayItem : public ::testing::Test {
 protected:
  // One private bus for the whole process: the shared session connection stays bound to it.
  static void SetUpTestSuite() {
    if (bus_ != nullptr) return;
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Bringing the test bus up also sets the session bus address in the environment. The item and
    // the child programs started later therefore meet on this bus and not on the user's desktop.
    g_test_dbus_up(bus_);
    std::atexit([] {
      g_test_dbus_down(bus_);
      g_clear_object(&bus_);
    });
  }

  void SetUp() override {
    bundle_ = tray_icon_state::load_icon_bundle();
    std::vector<host::TrayMenuItem> menu{
        {"show_library", "Open Library", true}, {"show_palette", "Open Palette", true}, {"sep", "---", false},
        {"quit", "Quit Tessary", true}};
    host::TrayItemHandlers handlers;
    // The handlers keep a pointer to the fixture, so the item that owns them has to go before the
    // fixture does. TearDown sees to that by resetting it.
    handlers.on_activate = [this](int x, int y) { activations.push_back({x, y}); };
    handlers.on_context_menu = [this](int, int) { ++context_menus; };
    handlers.on_menu_event = [this](const std::string& id) { menu_events.push_back(id); };
    auto created = StatusNotifierItem::create(
        "tessary", menu, {bundle_.idle->rgba, bundle_.idle->width, bundle_.idle->height}, std::move(handlers));
    ASSERT_TRUE(created) << created.error();
    item_ = std::move(*created);
    // Let the name be owned before peers look for it.
    spin_until([] { return false; }, 0.2);
  }
  void TearDown() override {
    // The pixel test installs a setter that holds a raw pointer to the item, so the setter is
    // removed before the item is destroyed.
    tray_icon_state::set_tray_image_setter({});
    item_.reset();
  }

  // The watcher's list of registered items, read over the bus.
  std::vector<std::string> registered_items() {
    auto done = run_spinning({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                              "--object-path", "/StatusNotifierWatcher", "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                              "RegisteredStatusNotifierItems"});
    // The printed reply is returned whole as a single string, not split into items.
    // watcher_lists_item merely searches it for the item's bus name, and a failed call gives an
    // empty list, which reads as not registered.
    if (done.status != 0) return {};
    return {done.out};
  }
  bool watcher_lists_item() {
    for (const auto& text : registered_items()) {
      if (text.find(item_->bus_name()) != std::string::npos) return true;
    }
    return false;
  }

  // Reads the icon the way a desktop panel would, over a connection separate from the item's own.
  // The call is asynchronous because the item answers from this thread's main context, so a
  // synchronous one would block the code that has to reply.
  std::vector<std::uint8_t> icon_pixmap_bytes() {
    GError* error = nullptr;
    GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(peer, nullptr);
    GVariant* reply = nullptr;
    g_dbus_connection_call(
        peer, item_->bus_name().c_str(), StatusNotifierItem::kItemPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer out) {
          *static_cast<GVariant**>(out) = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        },
        &reply);
    // A failed call leaves reply null, so the wait runs to its full 10 seconds and the function
    // returns no bytes, which then differ from the expected pixels.
    spin_until([&] { return reply != nullptr; });
    std::vector<std::uint8_t> bytes;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      GVariantIter* icons = nullptr;
      g_variant_get(value, "a(iiay)", &icons);
      gint32 width = 0, height = 0;
      GVariant* data = nullptr;
      // The property is an array of width, height and pixel data, of which the first entry is
      // read. The @ in the format hands over the data as a variant with its own reference,
      // released below.
      if (g_variant_iter_next(icons, "(ii@ay)", &width, &height, &data)) {
        gsize size = 0;
        const auto* raw = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &size, 1));
        // The array pointer belongs to data, so the bytes are copied out before data is released.
        bytes.assign(raw, raw + size);
        EXPECT_EQ(width, 18);
        EXPECT_EQ(height, 18);
        g_variant_unref(data);
      }
      g_variant_iter_free(icons);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_object_unref(peer);
    return bytes;
  }

  static inline GTestDBus* bus_ = nullptr;
  tray_icon_state::IconBundle bundle_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::vector<std::pair<int, int>> activations;
  int context_menus = 0;
  std::vector<std::string> menu_events;
};

TEST_F(TrayItem, TheWatcherRegistersItWhenItStartsAndAgainAfterARestart) {
  EXPECT_FALSE(item_->registered()) << "no watcher yet: the item waits";
  Watcher watcher;
  watcher.start();
  ASSERT_TRUE(spin_until([&] { return item_->registered(); }));
  EXPECT_TRUE(watcher_lists_item());

  watcher.stop();
  // The item has to notice by itself that the watcher has gone. Waiting for this before the
  // restart ensures that the next registration is a new one and not the old flag still set.
  ASSERT_TRUE(spin_until([&] { return !item_->registered(); }));
  watcher.start();
  ASSERT_TRUE(spin_until([&] { return item_->registered(); }));
  EXPECT_TRUE(watcher_lists_item());
}

TEST_F(TrayItem, DbusmenuDumperReadsTheFourItemsInOrder) {
  auto dump = run_spinning({"/usr/libexec/dbusmenu-dumper", "--dbus-name=" + item_->bus_name(),
                            "--dbus-object=" + std::string(StatusNotifierItem::kMenuPath)});
  ASSERT_EQ(dump.status, 0) << dump.out;
  // Each search starts where the previous label was found, so the labels must appear in this order
  // and not merely somewhere in the dump.
  std::size_t at = 0;
  for (const char* label : {"Open Library", "Open Palette", "---", "Quit Tessary"}) {
    const auto found = dump.out.find(std::string("'") + label + "'", at);
    ASSERT_NE(found, std::string::npos) << label << " in\n" << dump.out;
    at = found;
  }
  // The divider is a disabled ordinary item, not a separator.
  const auto divider = dump.out.find("'---'");
  // Cuts out the text from the last opening brace before the label to the first closing brace
  // after it, so the checks look at the divider's own properties and not at a neighbour's.
  const auto divider_block = dump.out.substr(dump.out.rfind('{', divider), dump.out.find('}', divider) - dump.out.rfind('{', divider));
  EXPECT_NE(divider_block.find("\"enabled\": false"), std::string::npos) << divider_block;
  EXPECT_EQ(divider_block.find("separator"), std::string::npos) << divider_block;
}

TEST_F(TrayItem, ClicksAndMenuEventsReachTheHandlers) {
  auto call = [&](const std::string& path, const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", item_->bus_name(), "--object-path", path,
                                  "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = run_spinning(argv);
    EXPECT_EQ(done.status, 0) << method;
  };
  call(StatusNotifierItem::kItemPath, "org.kde.StatusNotifierItem.Activate", {"120", "7"});
  call(StatusNotifierItem::kItemPath, "org.kde.StatusNotifierItem.ContextMenu", {"120", "7"});
  // No handler answers to this click: the totals below still show one activation and one context
  // menu.
  call(StatusNotifierItem::kItemPath, "org.kde.StatusNotifierItem.SecondaryActivate", {"1", "1"});
  // Menu ids count from 1 in the order given to create, so 4 is the quit entry. The rest are the
  // event name, an unused variant and a timestamp.
  call(StatusNotifierItem::kMenuPath, "com.canonical.dbusmenu.Event", {"4", "clicked", "<0>", "0"});
  // The handler may run after the call has been answered, hence a short wait before the
  // comparison.
  spin_until([&] { return !menu_events.empty(); }, 2);
  EXPECT_EQ(activations, (std::vector<std::pair<int, int>>{{120, 7}}));
  EXPECT_EQ(context_menus, 1);
  EXPECT_EQ(menu_events, std::vector<std::string>{"quit"});
}

TEST_F(TrayItem, ScheduleEventsPutEachStatesExactPixelsOnTheIcon) {
  // The icon state is shared by the whole process, so schedules left over from earlier code would
  // change which image is chosen.
  tray_icon_state::reset_icon_state();
  StatusNotifierItem* item = item_.get();
  tray_icon_state::set_tray_image_setter([item](const tray_icon_state::IconImage& image) {
    return item->set_icon({image.rgba, image.width, image.height});
  });
  auto expect_image = [&](const tray_icon_state::IconImage& image, const char* what) {
    EXPECT_EQ(icon_pixmap_bytes(), host::rgba_to_network_argb(image.rgba)) << what;
  };
  // The fixture already passed the idle image to create, so this holds before a setter call. Each
  // later step feeds a schedule event into the state, lets apply_state send the matching image
  // through the setter, and reads it back over the bus.
  expect_image(*bundle_.idle, "at start");
  tray_icon_state::apply_state(bundle_, tray_icon_state::on_schedule_started("a"));
  expect_image(*bundle_.running, "running");
  tray_icon_state::apply_state(bundle_, tray_icon_state::on_schedule_long_running("a"));
  expect_image(*bundle_.long_running, "long running");
  tray_icon_state::apply_state(bundle_, tray_icon_state::on_schedule_finished("a"));
  expect_image(*bundle_.idle, "finished");
  // If idle and running shared the same pixels, the comparisons above could pass without the icon
  // ever changing.
  EXPECT_NE(bundle_.idle->rgba, bundle_.running->rgba);
}

// Each pixel's alpha moves from the last byte to the first: 1, 2, 3, 4 becomes 4, 1, 2, 3.
TEST(TrayPixels, RgbaBecomesNetworkOrderArgb) {
  EXPECT_EQ(host::rgba_to_network_argb({1, 2, 3, 4, 10, 20, 30, 40}),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
}

}  // namespace
}  // namespace tessary
