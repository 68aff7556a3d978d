// Keeps the GL driver out of the program's own process. Nothing in it draws with GL (the toolkit's
// GL is off and the pages are painted without GPU compositing), yet WebKit's side of the views
// sets up an EGL display when the first view is made, and the EGL library then loads the system's
// driver: with a software renderer that is the driver and its shader compiler, ~10 MiB of private
// memory in this process and more in shared code, and ~80 ms on the way to the first page. The web
// process needs its EGL display (WebKit ends it without one) and keeps the system's drivers.
#pragma once

namespace tessary::host {

// Empties the EGL library's driver list for this process and leaves the environment as it found it,
// so that the processes it starts (the web process, the user's shells and commands) find the
// drivers as usual. The EGL library reads the list once, at its first call, from
// __EGL_VENDOR_LIBRARY_FILENAMES: the function sets that to a file holding no driver, makes the
// first call and unsets it again. Call it first thing, while the process has a single thread
// (changing the environment is not safe beside threads that read it). Does nothing and returns
// false when the user names the EGL drivers themselves (either variable set).
bool leave_egl_without_drivers();

}  // namespace tessary::host
