/*
 * Asks the window manager which window is active and asks it to activate another, over one
 * X11Display held for the object's lifetime. The public methods pass lambdas to
 * answer_on_main_thread, and each lambda takes the display's mutex before it calls the private
 * helpers, which take no lock themselves. Activation is a request, not a command: a message goes
 * to the root window, and activate_and_wait then polls the active window until the id matches or
 * the polls run out.
 */
#include "host/x11_window_focus.hpp"

#include <chrono>
#include <thread>

#include "host/x11_main_thread.hpp"
#include "host/x11_xlib.hpp"

namespace tessary::host {

Result<std::unique_ptr<X11WindowFocus>> X11WindowFocus::open(const std::string& display_name) {
  auto display = X11Display::open(display_name);
  if (!display) return fail(display.error());
  return std::unique_ptr<X11WindowFocus>(new X11WindowFocus(std::move(*display)));
}

Result<unsigned long> X11WindowFocus::read_active_id() {
  const auto values = read_long_property(display_->get(), display_->root(),
                                         display_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // EWMH stores None here when no window has the focus, so it counts as no answer and not as a
  // window id.
  if (!values || values->empty() || values->front() == None) {
    return fail("the window manager reports no active window");
  }
  return values->front();
}

bool X11WindowFocus::window_exists(unsigned long id) {
  XWindowAttributes attributes;
  // The id may belong to a window that has closed meanwhile. The server then answers with an error
  // that Xlib's default handler treats as fatal, so the trap has to be in place before the call.
  X11ErrorTrap trap(display_->get());
  const int ok = XGetWindowAttributes(display_->get(), id, &attributes);
  return trap.sync() == 0 && ok != 0;
}

WindowInfo X11WindowFocus::describe_window(unsigned long id) {
  WindowInfo info;
  info.id = id;
  if (const auto bytes = read_byte_property(display_->get(), id, XA_WM_CLASS)) {
    // WM_CLASS is two NUL-terminated strings: instance, then class.
    const auto split = bytes->find('\0');
    // Without a NUL, split is npos, the whole value becomes the instance and wm_class is not set.
    // "xterm\0XTerm\0" gives "xterm" and "XTerm".
    info.instance = bytes->substr(0, split);
    if (split != std::string::npos) {
      auto rest = bytes->substr(split + 1);
      if (const auto end = rest.find('\0'); end != std::string::npos) rest.resize(end);
      info.wm_class = rest;
    }
  }
  if (const auto pid = read_long_property(display_->get(), id, display_->atom("_NET_WM_PID"),
                                          XA_CARDINAL);
      pid && !pid->empty()) {
    info.pid = static_cast<long>(pid->front());
  }
  return info;
}

Result<WindowInfo> X11WindowFocus::active_window() {
  return answer_on_main_thread<Result<WindowInfo>>([this]() -> Result<WindowInfo> {
    std::lock_guard lock(display_->mutex());
    const auto id = read_active_id();
    if (!id) return fail(id.error());
    return describe_window(*id);
  });
}

Status X11WindowFocus::send_activation_message(unsigned long id) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = display_->atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  // Source 2 ("pager"): the request comes on the user's behalf, so focus-stealing prevention
  // does not apply; the user did ask for the window by using the palette.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  X11ErrorTrap trap(display_->get());
  // The event goes to the root window with the substructure masks because the window manager is
  // the client that listens for them there.
  XSendEvent(display_->get(), display_->root(), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Success means only that the message was sent without an X error; whether the window manager
  // acts on it shows in later reads of the active window.
  if (trap.sync() != 0) return fail("the activation request was refused");
  return {};
}

Status X11WindowFocus::request_activation(const WindowInfo& window) {
  return answer_on_main_thread<Status>([this, id = window.id]() -> Status {
    std::lock_guard lock(display_->mutex());
    if (!window_exists(id)) return fail("the window no longer exists");
    return send_activation_message(id);
  });
}

Status X11WindowFocus::activate_and_wait(const WindowInfo& window, int polls, int interval_ms) {
  if (auto requested = request_activation(window); !requested) return requested;
  const auto is_active = [this, id = window.id] {
    return answer_on_main_thread<Result<bool>>([this, id]() -> Result<bool> {
      std::lock_guard lock(display_->mutex());
      const auto active = read_active_id();
      return active && *active == id;
    });
  };
  // The waits happen on the calling thread; only the questions go to the main thread.
  for (int poll = 0; poll < polls; ++poll) {
    // Asked before the first sleep, so a window that is already active costs no wait. A failed
    // read counts as "not yet" and the polling goes on.
    if (const auto active = is_active(); active && *active) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  // The polls ran out; this last question only decides which of the two errors the caller gets.
  const auto still_there = answer_on_main_thread<Result<bool>>([this, id = window.id]() -> Result<bool> {
    std::lock_guard lock(display_->mutex());
    return window_exists(id);
  });
  if (still_there && !*still_there) return fail("the window no longer exists");
  return fail("it did not become the active window within " + std::to_string(polls * interval_ms) +
              " ms");
}

}  // namespace tessary::host
