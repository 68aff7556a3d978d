#include "host/x11_display.hpp"

#include <cstdlib>

#include "host/x11_xlib.hpp"

namespace tessary::host {
namespace {

// The error handler is process-wide in Xlib, so the trap state is too; the mutex keeps one trap
// active at a time.
std::mutex g_trap_mutex;
Display* g_trapped_display = nullptr;
int g_first_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_trapped_display) {
    if (g_first_error == 0) g_first_error = event->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

}  // namespace

Result<std::unique_ptr<X11Display>> X11Display::open(const std::string& name) {
  const char* wanted = name.empty() ? std::getenv("DISPLAY") : name.c_str();
  if (wanted == nullptr || *wanted == '\0') return fail("no X display is set (DISPLAY is empty)");
  Display* display = XOpenDisplay(wanted);
  if (display == nullptr) return fail(std::string("cannot open the X display ") + wanted);
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() { XCloseDisplay(display_); }

unsigned long X11Display::root() const { return DefaultRootWindow(display_); }

unsigned long X11Display::atom(const char* name) const { return XInternAtom(display_, name, False); }

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), lock_(g_trap_mutex) {
  XSync(display_, False);  // errors of earlier requests are not ours to catch
  g_trapped_display = display_;
  g_first_error = 0;
  // GDK saves and restores handlers around its own traps, so the handler found here may be this
  // one again; chaining to it would recurse, so the last other handler is kept instead.
  if (const auto previous = XSetErrorHandler(trap_handler); previous != trap_handler) {
    g_previous_handler = previous;
  }
}

int X11ErrorTrap::sync() {
  XSync(display_, False);
  return g_first_error;
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(g_previous_handler);
  g_trapped_display = nullptr;
}

namespace {

// A property's items as the server hands them back (Xlib owns them until they are freed): its
// type, item size in bits and item count.
struct PropertyItems {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;

  PropertyItems() = default;
  PropertyItems(const PropertyItems&) = delete;
  PropertyItems& operator=(const PropertyItems&) = delete;
  ~PropertyItems() {
    if (data != nullptr) XFree(data);
  }
};

// Reads up to `longs` 32-bit units of a property of `type` (AnyPropertyType for any) with X
// errors trapped; false when the read fails (an absent property reads as type None).
bool read_property(Display* display, unsigned long window, unsigned long property, long longs, unsigned long type,
                   PropertyItems& items) {
  unsigned long remaining = 0;
  X11ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, window, property, 0, longs, False, type, &items.type,
                                        &items.format, &items.count, &remaining, &items.data);
  return trap.sync() == 0 && status == Success;
}

}  // namespace

std::optional<std::vector<unsigned long>> read_long_property(Display* display, unsigned long window,
                                                             unsigned long property,
                                                             unsigned long type) {
  PropertyItems items;
  if (!read_property(display, window, property, 1024, type, items) || items.type != type || items.format != 32) {
    return std::nullopt;
  }
  // Xlib hands 32-bit items back as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(items.data);
  return std::vector<unsigned long>(values, values + items.count);
}

std::optional<std::string> read_byte_property(Display* display, unsigned long window,
                                              unsigned long property) {
  PropertyItems items;
  if (!read_property(display, window, property, 65536, AnyPropertyType, items) || items.type == None ||
      items.format != 8) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(items.data), items.count);
}

}  // namespace tessary::host
