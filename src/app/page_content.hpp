// Waiting for a window's page to have drawn its content before showing the window, so that no
// window ever maps as an empty box.
#pragma once

#include <functional>
#include <string>

#include "host/host.hpp"

namespace tessary::app {

// Runs `then` on the main thread once the page of window `label` has put its content into the
// document (#root has children), or after a second whatever it shows; never when the window is
// gone by then. Main thread.
void when_page_has_content(host::Host& host, std::string label, std::function<void()> then);

// The same wait for another sign: `condition` is the body of a script function answering true once
// the page is ready (polled every 10 ms, given up after a second).
void when_page_answers(host::Host& host, std::string label, std::string condition, std::function<void()> then);

}  // namespace tessary::app
