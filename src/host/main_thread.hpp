// Carries work from any thread to the GTK main thread. Every GTK and WebKit call happens there;
// tasks posted from one thread run in the order they were posted.
#pragma once

#include <functional>

namespace tessary::host {

// Queues `task` for the main loop of the default GLib context. Safe from any thread.
void post_to_main(std::function<void()> task);

// Marks the calling thread as the main thread (the host does this when it starts).
void mark_main_thread();
bool on_main_thread();

}  // namespace tessary::host
