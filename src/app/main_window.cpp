#include "app/main_window.hpp"

#include "commands/palette.hpp"
#include "common/log.hpp"

namespace tessary::app {
namespace {

// Regular (with a Dock icon) versus accessory (without one) application. Linux desktops have no
// such switch, so there is nothing to do.
void use_regular_activation_policy() {}
void use_accessory_activation_policy() {}

// A rebuilt main window hides on close like the first one: otherwise closing it would destroy it
// and, with it, whatever state its page held.
Status build_main_window(host::Host& host) {
  if (auto built = host.create_window(rebuilt_main_window_spec()); !built) return built;
  install_main_window_close_handler(host);
  return {};
}

}  // namespace

host::WindowSpec rebuilt_main_window_spec() {
  host::WindowSpec spec;
  spec.label = kMainWindowLabel;
  spec.url = "/";
  spec.title = "Tessary";
  spec.width = 1200;
  spec.height = 800;
  spec.min_width = 800;
  spec.min_height = 600;
  spec.centered = true;
  spec.visible = false;  // shown and focused by the caller
  return spec;
}

void show_or_create_main_window(host::Host& host) {
  use_regular_activation_policy();
  if (host.has_window(kMainWindowLabel)) {
    auto visible = host.is_visible(kMainWindowLabel);
    if (visible && !*visible) (void)host.show(kMainWindowLabel);
    (void)host.focus(kMainWindowLabel);
    return;
  }
  spdlog::info("Main window not found, recreating...");
  if (auto built = build_main_window(host); !built) {
    spdlog::error("Failed to create main window: {}", built.error());
    return;
  }
  (void)host.show(kMainWindowLabel);
  (void)host.focus(kMainWindowLabel);
}

Status show_library_window(host::Host& host) {
  use_regular_activation_policy();
  commands::note_own_window_brought_forward();
  if (!host.has_window(kMainWindowLabel)) {
    spdlog::info("Main window not found, recreating...");
    if (auto built = build_main_window(host); !built) return fail("Failed to create main window: " + built.error());
  }
  if (auto shown = host.show(kMainWindowLabel); !shown) return shown;
  return host.focus(kMainWindowLabel);
}

void show_library_window_sync(host::Host& host) {
  use_regular_activation_policy();
  commands::note_own_window_brought_forward();
  if (host.has_window(kMainWindowLabel)) {
    spdlog::info("Showing existing library window");
  } else {
    spdlog::info("Creating new library window");
    if (auto built = build_main_window(host); !built) {
      spdlog::error("Failed to create library window: {}", built.error());
      return;
    }
  }
  (void)host.show(kMainWindowLabel);
  (void)host.focus(kMainWindowLabel);
}

void hide_main_window(host::Host& host) {
  if (host.has_window(kMainWindowLabel)) (void)host.hide(kMainWindowLabel);
  if (auto palette_visible = host.is_visible(kPaletteWindowLabel); palette_visible && *palette_visible) return;
  use_accessory_activation_policy();
}

void install_main_window_close_handler(host::Host& host) {
  host.set_close_handler(kMainWindowLabel, [&host] {
    hide_main_window(host);
    spdlog::info("Main window hidden instead of closed");
    return true;
  });
}

}  // namespace tessary::app
