// The palette as a plain X window of the calling process, for tests and benchmarks that need a
// real window under the window manager but not the web view.
#pragma once

#include <unistd.h>

#include "commands/palette.hpp"

// Last: Xlib's macros would clash with the headers above.
#include "host/x11_xlib.hpp"

namespace tessary::testing {

// Carries the class this program's windows carry, so it is never remembered as the front window.
class XlibPaletteWindow final : public commands::PaletteWindow {
 public:
  XlibPaletteWindow() : display_(XOpenDisplay(nullptr)) {}
  ~XlibPaletteWindow() override {
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool exists() override { return window_ != 0; }

  Status build(commands::PaletteSize size) override {
    build_hidden(size);
    return show();
  }

  Status build_hidden(commands::PaletteSize size) override {
    ++builds;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                  static_cast<unsigned>(size.width),
                                  static_cast<unsigned>(size.height), 0, 0, 0);
    XClassHint class_hint{const_cast<char*>("tessary"), const_cast<char*>("Tessary")};
    XSetClassHint(display_, window_, &class_hint);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(display_, False);
    return {};
  }

  void hide_on_focus_loss() override { hides_on_focus_loss = true; }

  Result<bool> is_visible() override {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window_, &attributes);
    return attributes.map_state == IsViewable;
  }

  Status set_inner_size(double width, double height) override {
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
    last_size = {width, height};
    return {};
  }

  Status center() override { return {}; }

  // Returns once the window manager has put the window on screen, as a toolkit's show does.
  Status show() override {
    XMapRaised(display_, window_);
    XSync(display_, False);
    for (int poll = 0; poll < 200 && is_visible() != true; ++poll) usleep(10'000);
    return {};
  }

  Status focus() override {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
    return {};
  }

  Status hide() override {
    ++hides;
    XWithdrawWindow(display_, window_, DefaultScreen(display_));
    XSync(display_, False);
    return {};
  }

  unsigned long id() const { return window_; }

  int builds = 0;
  int hides = 0;
  bool hides_on_focus_loss = false;
  commands::PaletteSize last_size;

 private:
  Display* display_;
  Window window_ = 0;
};

}  // namespace tessary::testing
