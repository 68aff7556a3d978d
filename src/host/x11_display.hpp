// An owned Xlib connection plus what the input features share on it: interned atoms, window
// property reads and an error trap that turns X's asynchronous protocol errors into values.
// Every X11 feature opens its own connection, so none of them touches GDK's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

struct _XDisplay;
typedef struct _XDisplay Display;

namespace tessary::host {

class X11Display {
 public:
  // Opens `name`, or $DISPLAY when it is empty.
  static Result<std::unique_ptr<X11Display>> open(const std::string& name = {});
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const { return display_; }
  unsigned long root() const;
  unsigned long atom(const char* name) const;

  // Serialises use of the connection between threads.
  std::mutex& mutex() { return mutex_; }

 private:
  explicit X11Display(Display* display) : display_(display) {}
  Display* display_;
  std::mutex mutex_;
};

// Catches the protocol errors of the requests made while it lives, on one connection. Errors on
// other connections go on to whatever handler was installed before.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until the server has answered every request so far; returns the first error code, or 0.
  int sync();

 private:
  Display* display_;
  std::unique_lock<std::mutex> lock_;
};

// Reads a property made of 32-bit items (CARDINAL, WINDOW, ATOM); none when absent or of another type.
std::optional<std::vector<unsigned long>> read_long_property(Display* display, unsigned long window,
                                                             unsigned long property,
                                                             unsigned long type);

// Reads a property of 8-bit items as bytes; none when absent.
std::optional<std::string> read_byte_property(Display* display, unsigned long window,
                                              unsigned long property);

}  // namespace tessary::host
