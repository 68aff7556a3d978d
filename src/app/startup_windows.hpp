// The windows of the configuration at start-up. The first shown window maps and draws its
// background before anything of the web engine is made (its page follows right after its first
// frame); other shown windows are built at once; those that start hidden (the tray panel) wait
// until a second after the first shown window's page has loaded, so that this page has the shared
// web process to itself while it starts.
#pragma once

#include <functional>
#include <vector>

#include "common/result.hpp"
#include "host/host.hpp"
#include "host/window_spec.hpp"

namespace tessary::app {

// Builds the shown windows now (the first one's page after its first frame) and the hidden ones a
// second after the first shown page has finished loading (at once when none is shown);
// `on_hidden_built` runs once they are built, `on_page_started` once the first shown window's page
// has started loading (at once when none is shown). Main thread.
Status create_startup_windows(host::Host& host, const std::vector<host::WindowSpec>& specs,
                              std::function<void()> on_hidden_built, std::function<void()> on_page_started = {});

// Builds the windows still waiting now (something needs one before the main page has loaded);
// nothing once they are built. Main thread.
void build_waiting_windows();

// Runs `action` once the hidden start-up windows are built: at once when none waits (built
// already, or none to build). Another window built on the side (the palette) follows them, so
// that the pages' starts in the shared web process do not meet a moment later. Main thread.
void when_startup_windows_built(std::function<void()> action);

}  // namespace tessary::app
