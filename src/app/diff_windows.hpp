// Diff windows on the desktop host: the page "/diff" in a normally decorated window of 900 x 700
// (at least 600 x 400), resizable, centred and focused. On X11 the title bar is the window
// manager's, so the window keeps its title text.
#pragma once

#include "commands/git/diff_windows.hpp"
#include "host/host.hpp"
#include "host/window_spec.hpp"

namespace tessary::app {

class Router;

host::WindowSpec diff_window_spec(const commands::git::DiffWindowRequest& request);

class HostDiffWindows final : public commands::git::DiffWindowFactory {
 public:
  explicit HostDiffWindows(host::Host& host) : host_(host) {}
  Status build(const commands::git::DiffWindowRequest& request) override;

 private:
  host::Host& host_;
};

// open_diff_window and open_commit_diff_window, on the installed desktop shell's host.
void bind_diff_window_commands(Router& router);

}  // namespace tessary::app
