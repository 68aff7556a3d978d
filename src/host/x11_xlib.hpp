// Includes the Xlib headers the X11 layer uses, then drops Xlib's `Status` macro, which would
// otherwise rename this program's own Status type. Xlib functions that return their Status are
// read as int.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status
