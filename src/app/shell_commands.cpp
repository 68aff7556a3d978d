/*
 * Binds command names to small handlers that look up the desktop shell on every call, so binding
 * can happen before the shell exists. Handlers that need the shell go through with_shell, which
 * either runs their work at once or answers with an error. Permission commands mostly call their
 * functions directly, and window styling acts on the window named by the call's context.
 */
#include "app/shell_commands.hpp"

#include <optional>
#include <string>

#include "app/desktop_shell.hpp"
#include "app/main_window.hpp"
#include "app/router.hpp"
#include "app/window_styling.hpp"
#include "commands/palette.hpp"
#include "commands/paste.hpp"
#include "commands/permissions.hpp"
#include "commands/toast.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {
namespace {

using std::optional;
using std::string;

// Runs `work` with the installed shell, or answers that there is none.
template <typename Work>
auto with_shell(Work work) -> std::invoke_result_t<Work, DesktopShell&> {
  // The explicit return type lets the failure convert to whatever result the work returns. The
  // work runs before with_shell returns, which is why the handlers below may capture their own
  // arguments by reference.
  DesktopShell* shell = desktop_shell();
  if (shell == nullptr) return fail(kNoDesktopShellError);
  return work(*shell);
}

void bind_palette_commands(Router& router) {
  router.bind("show_library_window", [] {
    return with_shell([](DesktopShell& shell) -> Status {
      // The handler may be running on another thread, so the window work is passed to the main
      // thread and its status comes back as the answer.
      return host::call_on_main([&shell] { return show_library_window(shell.host()); });
    });
  });
  router.bind("show_palette_window", [] {
    return with_shell([](DesktopShell& shell) { return commands::show_palette_window(shell.palette()); });
  });
  router.bind("hide_palette_window", [] {
    return with_shell([](DesktopShell& shell) { return commands::hide_palette_window(shell.palette()); });
  });
  router.bind("hide_palette_window_no_restore", [] {
    return with_shell([](DesktopShell& shell) { return commands::hide_palette_window_no_restore(shell.palette()); });
  });
  // Width and height are copied into the work; the sizes are passed on unchecked here, so limits
  // are left to the palette command.
  router.bind("resize_palette_window", [](double width, double height) {
    return with_shell([=](DesktopShell& shell) {
      return commands::resize_palette_window(shell.palette(), width, height);
    });
  });
  router.bind("paste_to_active_app", [](string text) {
    return with_shell([&text](DesktopShell& shell) {
      // The context is made anew for each paste and kept in a local, so it lives until the paste
      // command returns.
      auto context = shell.paste_context();
      return commands::paste_to_active_app(context, text);
    });
  });
}

void bind_shortcut_commands(Router& router) {
  router.bind("register_shortcut", [](string shortcut) {
    return with_shell([&](DesktopShell& shell) {
      auto registered = shell.shortcuts().register_shortcut(shortcut);
      // Preloading follows only a successful registration: a refused shortcut leaves the palette
      // as it was, and the caller still gets the registration's own result.
      if (registered) shell.preload_palette_when_idle();
      return registered;
    });
  });
  router.bind("register_library_shortcut", [](string shortcut) {
    return with_shell([&](DesktopShell& shell) { return shell.shortcuts().register_library_shortcut(shortcut); });
  });
  router.bind("unregister_shortcut", [](string shortcut) {
    return with_shell([&](DesktopShell& shell) { return shell.shortcuts().unregister_shortcut(shortcut); });
  });
  router.bind("unregister_all_shortcuts", [] {
    return with_shell([](DesktopShell& shell) { return shell.shortcuts().unregister_all_shortcuts(); });
  });
  // Without a shell this answers the error, not false, unlike test_shortcut_permission below.
  router.bind("is_shortcut_registered", [](string shortcut) {
    return with_shell([&](DesktopShell& shell) { return shell.shortcuts().is_shortcut_registered(shortcut); });
  });
}

void bind_permission_commands(Router& router) {
  router.bind("test_shortcut_permission", [] {
    // Never an error: without a desktop no shortcut can be registered.
    DesktopShell* shell = desktop_shell();
    // The null check comes first and short-circuits, so a missing shell reads as a plain false.
    return shell != nullptr && shell->shortcuts().test_shortcut_permission();
  });
  router.bind("test_accessibility_permission", [] { return commands::test_accessibility_permission(); });
  router.bind("request_accessibility_permission", [] { return commands::request_accessibility_permission(); });
  router.bind("test_full_disk_access", [] { return commands::test_full_disk_access(); });
  router.bind("open_accessibility_settings", [] { return commands::open_accessibility_settings(); });
  router.bind("open_full_disk_access_settings", [] { return commands::open_full_disk_access_settings(); });
}

void bind_window_style_commands(Router& router) {
  // The window label comes from the call's context, not from the page's arguments, so a page sends
  // no label of its own.
  router.bind("set_panel_style", [](const CallContext& call) {
    return with_shell([&](DesktopShell& shell) { return set_panel_style(shell.host(), call.window_label); });
  });
  router.bind("set_window_opacity", [](const CallContext& call, double opacity) {
    return with_shell(
        [&](DesktopShell& shell) { return set_window_opacity(shell.host(), call.window_label, opacity); });
  });
  // An absent radius is passed on as an empty optional, leaving the default to
  // enable_palette_style.
  router.bind("enable_palette_style", [](const CallContext& call, optional<double> corner_radius) {
    return with_shell(
        [&](DesktopShell& shell) { return enable_palette_style(shell.host(), call.window_label, corner_radius); });
  });
  // The two unnamed numbers are accepted so that the argument list keeps its shape, but they have
  // no effect on the result.
  router.bind("enable_rounded_corners", [](const CallContext& call, optional<double>, optional<double>) {
    return with_shell([&](DesktopShell& shell) { return enable_rounded_corners(shell.host(), call.window_label); });
  });
  // As above, three optional numbers are taken and dropped; only the window label reaches the
  // styling call.
  router.bind("enable_modern_window_style",
              [](const CallContext& call, optional<double>, optional<double>, optional<double>) {
                return with_shell(
                    [&](DesktopShell& shell) { return enable_modern_window_style(shell.host(), call.window_label); });
              });
  router.bind("show_without_activating", [](const CallContext& call) {
    return with_shell([&](DesktopShell& shell) { return show_without_activating(shell.host(), call.window_label); });
  });
  // The frame's buttons are the window manager's to place.
  router.bind("reposition_traffic_lights", [](const CallContext&, optional<double>, optional<double>) {});
}

void bind_toast_commands(Router& router) {
  router.bind("show_toast", [](string message, optional<string> toast_type) {
    return with_shell([&](DesktopShell& shell) {
      // The view points into toast_type, which outlives the call; an absent type stays absent
      // instead of becoming an empty string.
      return commands::show_toast(shell.toasts(), message,
                                  toast_type ? optional<std::string_view>(*toast_type) : std::nullopt);
    });
  });
}

}  // namespace

void bind_shell_commands(Router& router) {
  bind_palette_commands(router);
  bind_shortcut_commands(router);
  bind_permission_commands(router);
  bind_window_style_commands(router);
  bind_toast_commands(router);
}

}  // namespace tessary::app
