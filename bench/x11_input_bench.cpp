// X11 input under Xvfb + openbox: the time from the palette shortcut's key press to the palette
// being the active window, and a paste from the command's start until the target window has read
// the text from the clipboard. Each repetition is one press or one paste; read the medians.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "commands/palette.hpp"
#include "commands/paste.hpp"
#include "commands/shortcuts.hpp"
#include "host/clipboard.hpp"
#include "host/x11_global_shortcuts.hpp"
#include "host/x11_paste_keystroke.hpp"
#include "host/x11_window_focus.hpp"
#include "x_session.hpp"
#include "xlib_palette_window.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;

bool is_active(host::X11WindowFocus& focus, unsigned long id) {
  const auto active = focus.active_window();
  return active && active->id == id;
}

void press_keys(Display* display, const std::vector<KeySym>& keys) {
  for (const auto key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, 0);
  }
  XFlush(display);
}

void BM_ShortcutPressToPaletteVisible(benchmark::State& state) {
  testing::XSession::get();
  auto focus = std::move(*host::X11WindowFocus::open());
  auto shortcuts = std::move(*host::X11GlobalShortcuts::open());
  testing::XlibPaletteWindow window;
  commands::PaletteContext context{window, *focus, [] { return Result<std::string>("default"); }};
  commands::ShortcutCommands commands(*shortcuts,
                                      [&] { commands::toggle_palette_window_sync(context); }, [] {});
  (void)commands.register_shortcut("CommandOrControl+Shift+P");
  testing::TargetWindow target("editor", "Editor");
  Display* keyboard = XOpenDisplay(nullptr);

  for (auto _ : state) {
    // Start from the editor in front and the palette hidden, outside the debounce window.
    if (window.exists()) (void)window.hide();
    commands::restore_previous_app_focus(*focus);
    testing::wait_until([&] { return is_active(*focus, target.id()); }, 5s);
    std::this_thread::sleep_for(310ms);

    const auto start = std::chrono::steady_clock::now();
    press_keys(keyboard, {XK_Control_L, XK_Shift_L, XK_p});
    testing::wait_until(
        [&] {
          shortcuts->dispatch_pending();
          return window.exists() && is_active(*focus, window.id());
        },
        5s);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  XCloseDisplay(keyboard);
}
BENCHMARK(BM_ShortcutPressToPaletteVisible)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_PasteEndToEnd(benchmark::State& state) {
  testing::XSession::get();
  gtk_init_check(nullptr, nullptr);
  auto focus = std::move(*host::X11WindowFocus::open());
  auto keystroke = std::move(*host::X11PasteKeystroke::open());
  host::SystemClipboard clipboard;
  testing::TargetWindow target("editor", "Editor");
  testing::wait_until([&] { return is_active(*focus, target.id()); }, 5s);
  commands::save_frontmost_app(*focus);
  commands::PasteContext context{clipboard, *focus, *keystroke, [] {}};
  const std::string text = "git log --oneline --graph --decorate --all | head -n 40";

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async,
                             [&] { return commands::paste_to_active_app(context, text); });
    // The clipboard is served from the main loop while the target asks for it.
    std::optional<std::string> pasted;
    while (!pasted) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pasted = target.process().wait_for_line("paste", 1ms);
      if (std::chrono::steady_clock::now() - start > 10s) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto status = answer.get();
    if (!status) {
      state.SkipWithError(status.error().c_str());
    } else if (!pasted) {
      state.SkipWithError("the paste did not arrive");
    }
  }
}
BENCHMARK(BM_PasteEndToEnd)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessary
