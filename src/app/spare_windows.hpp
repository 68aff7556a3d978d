// The windows kept made ahead of time so that a call's window is on screen with its content at
// once: two diff windows and two file viewers, each hidden with its page loaded (see
// host::Host::keep_spare). They are made a while after start-up, one after the other, when the
// start's pages have the shared web process to themselves no more.
#pragma once

#include "host/host.hpp"
#include "host/window_spec.hpp"

namespace tessary::app {

host::WindowSpec spare_diff_window_spec();
host::WindowSpec spare_file_viewer_spec();

// Starts keeping the spares, the first one `after_ms` from now. Main thread.
void keep_spare_windows_later(host::Host& host, unsigned after_ms);

}  // namespace tessary::app
