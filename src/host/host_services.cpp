// The "host:" services of the page bridge (listed in host_services.hpp), run for the calling
// window on the main thread.
#include "host/host_services.hpp"

#include <cmath>
#include <memory>

#include "common/log.hpp"
#include "host/app_config.hpp"
#include "host/host_internal.hpp"
#include "host/permissions.hpp"
#include "host/window_placement.hpp"
#include "host/x11_server_time.hpp"

namespace tessary::host {
namespace {

// A key that is absent, not a number or out of range gives nullopt, so the caller can answer with
// one argument error.
std::optional<int> read_size(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The test
  // comes before rounding: 0.6 is refused although it would round to 1. The upper bound keeps the
  // cast to int in range.
  if (!(value >= 1 && value <= 100000)) return std::nullopt;
  // Adding a half and truncating rounds to the nearest pixel: 640.4 gives 640 and 640.5 gives 641.
  // This holds only because the value is positive here.
  return static_cast<int>(value + 0.5);
}

// Names match exactly and in lower case: "ne" is found, while "NE" or "north" gives nullopt.
std::optional<GdkWindowEdge> read_edge(const nlohmann::json& args) {
  static const std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},      {"s", GDK_WINDOW_EDGE_SOUTH},      {"e", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},       {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  auto found = args.find("edge");
  if (found == args.end() || !found->is_string()) return std::nullopt;
  for (const auto& [name, edge] : kEdges) {
    if (name == found->get_ref<const std::string&>()) return edge;
  }
  return std::nullopt;
}

// Resizes follow the pointer that is down now; without one there is nothing to follow.
bool begin_pointer_resize(GtkWindow* window, GdkWindowEdge edge) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  int x = 0, y = 0;
  // The position is relative to the root window, which is what the resize call expects.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The button is given as 1, the primary one, since the page sends only the edge.
  gtk_window_begin_resize_drag(window, edge, 1, x, y, current_server_time(GTK_WIDGET(window)));
  return true;
}

// Zero and negative positions are valid here, unlike in read_size. The negated range refuses NaN
// in the same way.
std::optional<int> read_coordinate(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!(value >= -100000 && value <= 100000)) return std::nullopt;
  // lround is right on both sides of zero: -10.6 gives -11, where adding a half and truncating
  // would give -10.
  return static_cast<int>(std::lround(value));
}

// A move from the page's press: true once begun, false while the pointer is still within the drag
// threshold or after the button was let go (the press was a click).
void start_move_from_press(GtkWindow* window, const nlohmann::json& args, const CommandReply& reply) {
  auto x = read_coordinate(args, "x");
  auto y = read_coordinate(args, "y");
  if (!x || !y) {
    reply(false, "Invalid arguments for host:window.startDrag: \"x\" and \"y\" must be the press's screen position");
    return;
  }
  // The threshold and button-up cases both answer false as a success, so the page cannot tell them
  // apart. Only a missing pointer is an error.
  switch (begin_move_from_press(window, *x, *y)) {
    case MoveStart::kStarted: return reply(true, true);
    case MoveStart::kWithinThreshold:
    case MoveStart::kButtonUp: return reply(true, false);
    case MoveStart::kNoPointer: return reply(false, "No pointer to drag with");
  }
}

bool is_openable_url(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
  // The host pointer belongs to the parsed URI, so it must be tested before this release; the
  // scheme was copied for the same reason.
  g_uri_unref(uri);
  return web || scheme == "mailto";
}

// The argument's shape is checked before the permission, and the permission goes by the calling
// window's label together with the event name. Each failed check replies and returns, so the page
// gets one answer.
void emit_from_page(Host::Impl& host, HostWindow& caller, const nlohmann::json& args, const CommandReply& reply) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    reply(false, "Invalid arguments for host:emit: \"event\" must be a non-empty text");
    return;
  }
  const std::string& name = event->get_ref<const std::string&>();
  if (!host.options.permissions.allows_emit(caller.label, name)) {
    reply(false, "Not allowed: window \"" + caller.label + "\" may not emit \"" + name + "\"");
    return;
  }
  // A missing payload is sent as JSON null. The check must come first, because indexing a const
  // JSON object with an absent key is undefined.
  const nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json();
  // Without an owner the event goes nowhere, yet the page still gets a success.
  if (host.owner != nullptr) host.owner->emit(name, payload);
  reply(true, nullptr);
}

// Serves both listen and unlisten, told apart by the service name, which also goes into the error
// text.
void change_listened_event(const Host::Impl& host, HostWindow& caller, const std::string& service_name,
                           const nlohmann::json& args, const CommandReply& reply) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    reply(false, "Invalid arguments for " + service_name + ": \"event\" must be a non-empty text");
    return;
  }
  if (service_name == service::kEventListen) {
    const std::string& name = event->get_ref<const std::string&>();
    // Said at once, where the page can see it: delivery would drop the event anyway.
    if (!host.options.permissions.allows_receive(caller.label, name)) {
      reply(false, "Not allowed: window \"" + caller.label + "\" may not receive \"" + name + "\"");
      return;
    }
    caller.listened_events.insert(name);
  } else {
    // Leaving needs no permission check, since it only narrows what the window receives.
    caller.listened_events.erase(event->get<std::string>());
  }
  reply(true, nullptr);
}

// GTK answers a text request from its main loop; the reply waits in the request's data till then.
void read_clipboard_text(const CommandReply& reply) {
  // The reply is copied to the heap because the caller's reference may be gone by the time GTK
  // answers.
  auto* pending = new CommandReply(reply);
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes back ownership of the copied reply, so it is freed once the answer is given. Text
        // is null when the clipboard holds none, and the page then gets "".
        std::unique_ptr<CommandReply> answer(static_cast<CommandReply*>(data));
        (*answer)(true, std::string(text != nullptr ? text : ""));
      },
      pending);
}

void create_window_from_page(Host::Impl& host, const nlohmann::json& args, const CommandReply& reply) {
  auto spec = parse_window_spec(args);
  if (!spec) {
    reply(false, spec.error());
    return;
  }
  // Permission checks go by window label, so a page may not choose one freely: a label outside the
  // pattern is refused before a window is made.
  if (!matches_pattern(kCreatableWindowPattern, spec->label)) {
    reply(false, "Failed to create window: pages may only create \"" + std::string(kCreatableWindowPattern) + "\" windows");
    return;
  }
  // Set after parsing, so it overrides whatever the page's arguments led to.
  spec->centered = true;
  if (host.owner == nullptr) {
    reply(false, "Failed to create window: the host is closing");
    return;
  }
  auto created = host.owner->create_window(*spec);
  if (!created) {
    reply(false, "Failed to create window: " + created.error());
    return;
  }
  reply(true, nullptr);
}

}  // namespace

// Branches end in one of two ways: they return after answering, or handing the reply on,
// themselves, or they fall through to the shared null answer at the end. A new branch must do just
// one of these, or the page gets two answers or none.
void call_host_service(Host::Impl& host, HostWindow& caller, const std::string& name, const nlohmann::json& args,
                       CommandReply reply) {
  GtkWindow* window = GTK_WINDOW(caller.window);
  if (name == service::kEmit) return emit_from_page(host, caller, args, reply);
  if (name == service::kEventListen || name == service::kEventUnlisten) return change_listened_event(host, caller, name, args, reply);
  if (name == service::kClipboardReadText) return read_clipboard_text(reply);
  if (name == service::kWindowShow) {
    show_in_place(caller);
  } else if (name == service::kWindowHide) {
    hide_in_place(caller);
  } else if (name == service::kWindowFocus) {
    show_in_place(caller);
    // The window is shown first, then raised with a current server time, since window managers may
    // refuse focus to a request with an old timestamp.
    gtk_window_present_with_time(window, current_server_time(caller.window));
  } else if (name == service::kWindowClose) {
    // Deferred: the close may destroy this window, and with it the caller record.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer widget) -> gboolean {
      gtk_window_close(GTK_WINDOW(widget));
      // Releases the reference taken when the close was scheduled. That reference keeps the
      // widget's memory valid even if the window is destroyed before the idle call runs.
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }, g_object_ref(caller.window), nullptr);
  } else if (name == service::kWindowSetSize) {
    auto width = read_size(args, "width");
    auto height = read_size(args, "height");
    if (!width || !height) return reply(false, "Invalid arguments for host:window.setSize: \"width\" and \"height\" must be positive numbers");
    // GTK sizes a non-resizable window from its size request, so the resize below would not be
    // enough. A resizable window gets no request, because that would become a minimum the user
    // could not shrink below.
    if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(caller.window, *width, *height);
    gtk_window_resize(window, *width, *height);
  } else if (name == service::kWindowStartDrag) {
    return start_move_from_press(window, args, reply);
  } else if (name == service::kWindowStartResizeDrag) {
    auto edge = read_edge(args);
    if (!edge) return reply(false, "Invalid arguments for host:window.startResizeDrag: unknown \"edge\"");
    if (!begin_pointer_resize(window, *edge)) return reply(false, "No pointer to drag with");
  } else if (name == service::kWindowMaximize) {
    gtk_window_maximize(window);
  } else if (name == service::kWindowUnmaximize) {
    gtk_window_unmaximize(window);
  } else if (name == service::kWindowToggleMaximize) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (name == service::kWindowIsMaximized) {
    // The comparison turns GTK's integer gboolean into a real bool, so the page gets true or false
    // and not a number. GTK learns the state from the window system, so just after a maximize call
    // it may still be the old one.
    return reply(true, gtk_window_is_maximized(window) != FALSE);
  } else if (name == service::kWindowCreate) {
    return create_window_from_page(host, args, reply);
  } else if (name == service::kClipboardWriteText) {
    auto text = args.find("text");
    if (text == args.end() || !text->is_string()) return reply(false, "Invalid arguments for host:clipboard.writeText: \"text\" must be text");
    const auto& value = text->get_ref<const std::string&>();
    // GTK copies the text, so the reference into the arguments need not outlive this call.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), value.data(), static_cast<gint>(value.size()));
  } else if (name == service::kShellOpen) {
    auto url = args.find("url");
    // The order matters: the address is read as text only after it is known to be present and a
    // string.
    if (url == args.end() || !url->is_string() || !is_openable_url(url->get<std::string>())) {
      return reply(false, "Invalid arguments for host:shell.open: only http, https and mailto addresses open");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->get_ref<const std::string&>().c_str(), nullptr, &error)) {
      // The message is copied before the error that owns it is freed.
      std::string text = "Failed to open URL: " + std::string(error->message);
      g_error_free(error);
      return reply(false, text);
    }
  } else if (name == service::kAppVersion) {
    return reply(true, host.options.app_version);
  } else {
    // Added services are looked up last, so one registered under a built-in name is not reached.
    if (auto added = host.services.find(name); added != host.services.end()) {
      // The handler is copied before the call, so it stays alive even if it changes the service
      // table while running. It takes over the reply and with it the duty to answer.
      auto handler = added->second;
      return handler(caller.label, args, std::move(reply));
    }
    return reply(false, "Unknown host service: " + name);
  }
  reply(true, nullptr);
}

}  // namespace tessary::host
