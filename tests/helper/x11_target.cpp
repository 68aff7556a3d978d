// A plain X11 window that stands in for another program in the X11 input tests. It reports on
// stdout, one line each:
//   ready 0x<window id>          once mapped
//   focus-in                     when it receives the keyboard focus
//   key <keysym> <modifiers>     for every press of a key that is not a modifier, e.g. "key v ctrl+shift" ("-" for none)
//   paste <hex bytes>            after a Ctrl+V or Ctrl+Shift+V: the CLIPBOARD text it received;
//                                after a Shift+Insert (as XTerm): the PRIMARY text
//   paste-failed                 when the clipboard had no text
// Usage: tessary-x11-target INSTANCE CLASS
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string modifiers_of(unsigned int state) {
  std::string out;
  const auto add = [&out](const char* name) {
    if (!out.empty()) out += '+';
    out += name;
  };
  if ((state & ControlMask) != 0) add("ctrl");
  if ((state & ShiftMask) != 0) add("shift");
  if ((state & Mod1Mask) != 0) add("alt");
  if ((state & Mod4Mask) != 0) add("super");
  return out.empty() ? "-" : out;
}

std::string hex_of(const unsigned char* data, unsigned long size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned long i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tessary-x11-target INSTANCE CLASS\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 320, 200,
                                            0, 0, WhitePixel(display, DefaultScreen(display)));
  XClassHint class_hint;
  class_hint.res_name = argv[1];
  class_hint.res_class = argv[2];
  XSetClassHint(display, window, &class_hint);
  XStoreName(display, window, argv[2]);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XMapWindow(display, window);

  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom destination = XInternAtom(display, "TARGET_PASTE", False);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify: {
        char line[64];
        std::snprintf(line, sizeof line, "ready 0x%lx", window);
        report(line);
        break;
      }
      case FocusIn:
        report("focus-in");
        break;
      case KeyPress: {
        const KeySym keysym = XLookupKeysym(&event.xkey, 0);
        if (IsModifierKey(keysym)) break;  // only the keys that modifiers apply to
        const char* name = XKeysymToString(keysym);
        report(std::string("key ") + (name != nullptr ? name : "?") + " " +
               modifiers_of(event.xkey.state));
        if (keysym == XK_v && (event.xkey.state & ControlMask) != 0) {
          XConvertSelection(display, clipboard, utf8, destination, window, event.xkey.time);
        } else if (keysym == XK_Insert && (event.xkey.state & ShiftMask) != 0) {
          XConvertSelection(display, XA_PRIMARY, utf8, destination, window, event.xkey.time);
        }
        break;
      }
      case SelectionNotify: {
        if (event.xselection.property == None) {
          report("paste-failed");
          break;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, destination, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &count, &remaining, &data);
        report("paste " + hex_of(data, data != nullptr ? count : 0));
        if (data != nullptr) XFree(data);
        break;
      }
      default:
        break;
    }
  }
}
