/*
 * Opens diff windows on the desktop host for the two diff commands. Each command finds the desktop
 * shell, wraps its host in a short-lived HostDiffWindows and passes that to the shared git code,
 * which works through the factory's build.
 */
#include "app/diff_windows.hpp"

#include <string>

#include "app/desktop_shell.hpp"
#include "app/router.hpp"
#include "app/shell_commands.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {

host::WindowSpec diff_window_spec(const commands::git::DiffWindowRequest& request) {
  host::WindowSpec spec;
  spec.label = request.label;
  spec.url = request.address;
  spec.title = request.title;
  spec.width = commands::git::kDiffWindowWidth;
  spec.height = commands::git::kDiffWindowHeight;
  spec.min_width = commands::git::kDiffWindowMinWidth;
  spec.min_height = commands::git::kDiffWindowMinHeight;
  spec.resizable = true;
  spec.visible = true;
  spec.focus = true;
  spec.decorations = true;
  spec.centered = true;
  return spec;
}

Status HostDiffWindows::build(const commands::git::DiffWindowRequest& request) {
  // Window work is handed to the main thread. The request is captured by reference, which holds
  // because the call waits for the returned status.
  return host::call_on_main([&]() -> Status {
    // A window that could not be created is reported at once; focus is asked for only when there
    // is one.
    if (auto built = host_.create_window(diff_window_spec(request)); !built) return built;
    return host_.focus(request.label);
  });
}

void bind_diff_window_commands(Router& router) {
  router.bind("open_diff_window", [](std::string repo_root, std::string file_path) -> Status {
    // Looked up on each call rather than at binding, so the commands can be bound before the shell
    // exists.
    DesktopShell* shell = desktop_shell();
    if (shell == nullptr) return fail(kNoDesktopShellError);
    HostDiffWindows windows(shell->host());
    return commands::git::open_diff_window(windows, repo_root, file_path);
  });
  router.bind("open_commit_diff_window",
              [](std::string repo_path, std::string commit_hash, std::string file_path) -> Status {
                DesktopShell* shell = desktop_shell();
                if (shell == nullptr) return fail(kNoDesktopShellError);
                HostDiffWindows windows(shell->host());
                return commands::git::open_commit_diff_window(windows, repo_path, commit_hash, file_path);
              });
}

}  // namespace tessary::app
