// Paste into the window that was in front, end to end on a real X server: the GTK clipboard, the
// window manager's activation, the XTEST keystroke and a real target that reads the clipboard
// back when it sees the paste chord.
#include "commands/paste.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>

#include "commands/palette.hpp"
#include "host/clipboard.hpp"
#include "host/x11_paste_keystroke.hpp"
#include "host/x11_window_focus.hpp"
#include "support/log_capture.hpp"
#include "x_session.hpp"

namespace tessary {
namespace {

using std::chrono_literals::operator""ms;
using testing::TargetWindow;
using testing::XSession;

// Serves GTK (the clipboard is answered from the main loop) until `done` holds or time runs out.
bool serve_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs `work` on a worker thread, as the command router would, while this thread runs the main
// loop as the application does (so window-system work from the worker is queued to it).
Status run_off_main_thread(const std::function<Status()>& work) {
  auto result = std::async(std::launch::async, work);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Watch {
    std::future<Status>* result;
    GMainLoop* loop;
  } watch{&result, loop};
  g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Watch*>(data);
        if (self->result->wait_for(0ms) != std::future_status::ready) return G_SOURCE_CONTINUE;
        g_main_loop_quit(self->loop);
        return G_SOURCE_REMOVE;
      },
      &watch);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return result.get();
}

// The next line of `target` starting with `prefix`, serving GTK meanwhile.
std::optional<std::string> next_line(TargetWindow& target, const std::string& prefix,
                                     std::chrono::milliseconds timeout) {
  std::optional<std::string> line;
  serve_main_loop_until(
      [&] {
        line = target.process().wait_for_line(prefix, 5ms);
        return line.has_value();
      },
      timeout);
  return line;
}

class FailingClipboard final : public host::Clipboard {
 public:
  Status set_text(std::string_view) override { return fail("the clipboard is unavailable"); }
  Status set_primary_text(std::string_view) override { return fail("the clipboard is unavailable"); }
};

// The clipboard works; the primary selection cannot be taken.
class NoPrimaryClipboard final : public host::Clipboard {
 public:
  Status set_text(std::string_view text) override { return clipboard.set_text(text); }
  Status set_primary_text(std::string_view) override { return fail("another program holds it"); }
  host::SystemClipboard clipboard;
};

class PasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XSession::get();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto focus = host::X11WindowFocus::open();
    ASSERT_TRUE(focus) << focus.error();
    focus_ = std::move(*focus);
    auto keystroke = host::X11PasteKeystroke::open();
    ASSERT_TRUE(keystroke) << keystroke.error();
    keystroke_ = std::move(*keystroke);
    commands::forget_previous_app_for_testing();
  }

  // Starts a window and waits until the window manager reports it as the active one.
  std::unique_ptr<TargetWindow> open_active_window(const std::string& instance,
                                                   const std::string& wm_class) {
    auto window = std::make_unique<TargetWindow>(instance, wm_class);
    const bool active = testing::wait_until(
        [&] {
          const auto current = focus_->active_window();
          return current && current->id == window->id();
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(active) << wm_class << " did not become active";
    return window;
  }

  Status paste(host::Clipboard& clipboard, const std::string& text) {
    commands::PasteContext context{clipboard, *focus_, *keystroke_, [this] { ++palette_hides_; }};
    return run_off_main_thread([&] { return commands::paste_to_active_app(context, text); });
  }

  host::SystemClipboard clipboard_;
  std::unique_ptr<host::X11WindowFocus> focus_;
  std::unique_ptr<host::X11PasteKeystroke> keystroke_;
  int palette_hides_ = 0;
};

struct ChordCase {
  std::string instance;
  std::string wm_class;
  std::string expected_key_line;
};

class PasteChordTest : public PasteTest, public ::testing::WithParamInterface<ChordCase> {};

TEST_P(PasteChordTest, TextArrivesInTheRememberedWindow) {
  const auto& c = GetParam();
  auto target = open_active_window(c.instance, c.wm_class);
  commands::save_frontmost_app(*focus_);
  ASSERT_TRUE(commands::get_previous_app());
  ASSERT_EQ(commands::get_previous_app()->id, target->id());

  // Another window takes the focus, as the palette would.
  auto other = open_active_window("other", "Other");
  const std::string text = "echo 'h\xc3\xa9llo'\nsecond line\t\"quoted\"";
  testing::LogCapture log;
  ASSERT_TRUE(paste(clipboard_, text));

  EXPECT_EQ(next_line(*target, "key ", 5000ms), c.expected_key_line);
  EXPECT_EQ(next_line(*target, "paste", 5000ms), "paste " + testing::hex_of(text));
  other->process().drain(50ms);
  for (const auto& line : other->process().seen_lines()) EXPECT_FALSE(line.starts_with("key ")) << line;
  EXPECT_EQ(palette_hides_, 1);
  EXPECT_TRUE(log.contains("Target app " + c.wm_class + " is now frontmost"));
  EXPECT_TRUE(log.contains("Paste keystroke sent"));
  // The remembered window stays remembered for the hand-back that follows.
  EXPECT_EQ(commands::get_previous_app()->id, target->id());
}

INSTANTIATE_TEST_SUITE_P(Chords, PasteChordTest,
                         ::testing::Values(ChordCase{"gedit", "Gedit", "key v ctrl"},
                                           ChordCase{"xterm", "XTerm", "key Insert shift"},
                                           ChordCase{"uxterm", "UXTerm", "key Insert shift"},
                                           ChordCase{"urxvt", "URxvt", "key v ctrl+shift"},
                                           ChordCase{"Alacritty", "Alacritty", "key v ctrl+shift"}),
                         [](const auto& test_case) { return test_case.param.wm_class; });

TEST_F(PasteTest, EmptyTextStillPastes) {
  auto target = open_active_window("editor", "Editor");
  commands::save_frontmost_app(*focus_);
  ASSERT_TRUE(paste(clipboard_, ""));
  EXPECT_EQ(next_line(*target, "key ", 5000ms), "key v ctrl");
  EXPECT_EQ(next_line(*target, "paste", 5000ms), "paste -");
}

TEST_F(PasteTest, WindowThatCannotBeActivatedGetsNoKeystrokeAndTheTextStaysOnTheClipboard) {
  auto target = open_active_window("gone", "Gone");
  commands::save_frontmost_app(*focus_);
  auto other = open_active_window("xterm", "XTerm");
  target.reset();  // the remembered window closes before the paste

  const auto answer = paste(clipboard_, "rm -rf build");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Not pasted: failed to activate Gone: the window no longer exists; the text is on the clipboard");

  // Nothing was typed into the window that happens to be in front ...
  serve_main_loop_until([] { return false; }, 300ms);
  other->process().drain(20ms);
  for (const auto& line : other->process().seen_lines()) EXPECT_FALSE(line.starts_with("key ")) << line;
  // ... and the text is still on the clipboard for the user to paste by hand.
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+v"}));
  EXPECT_EQ(next_line(*other, "paste", 5000ms), "paste " + testing::hex_of("rm -rf build"));
}

TEST_F(PasteTest, ClipboardFailureSendsNothingAndLeavesThePaletteAlone) {
  auto target = open_active_window("editor", "Editor");
  commands::save_frontmost_app(*focus_);
  FailingClipboard failing;
  testing::LogCapture log;
  const auto answer = paste(failing, "text");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to copy to clipboard: the clipboard is unavailable");
  EXPECT_TRUE(log.contains("Failed to copy to clipboard: the clipboard is unavailable"));
  EXPECT_EQ(palette_hides_, 0);
  EXPECT_EQ(next_line(*target, "key ", 300ms), std::nullopt);
}

TEST_F(PasteTest, HeldModifiersDoNotChangeTheChord) {
  auto target = open_active_window("editor", "Editor");
  commands::save_frontmost_app(*focus_);
  ASSERT_TRUE(testing::run_xdotool({"keydown", "shift", "keydown", "alt"}));
  const auto answer = paste(clipboard_, "x");
  testing::run_xdotool({"keyup", "shift", "keyup", "alt"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(next_line(*target, "key ", 5000ms), "key v ctrl");
}

TEST_F(PasteTest, XTermWithoutThePrimarySelectionGetsNoKeystrokeAndTheTextStaysOnTheClipboard) {
  auto xterm = open_active_window("xterm", "XTerm");
  commands::save_frontmost_app(*focus_);
  NoPrimaryClipboard clipboard;
  const auto answer = paste(clipboard, "make test");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Not pasted: XTerm pastes the primary selection, which could not be set: another program holds it; "
            "the text is on the clipboard");
  EXPECT_EQ(next_line(*xterm, "key ", 300ms), std::nullopt);
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+v"}));
  EXPECT_EQ(next_line(*xterm, "paste", 5000ms), "paste " + testing::hex_of("make test"));
}

TEST_F(PasteTest, WithoutARememberedWindowTheActiveWindowGetsItsChord) {
  auto terminal = open_active_window("kitty", "kitty");
  testing::LogCapture log;
  ASSERT_TRUE(paste(clipboard_, "ls"));
  EXPECT_TRUE(log.contains("Previous app for paste: none"));
  EXPECT_EQ(next_line(*terminal, "key ", 5000ms), "key v ctrl+shift");
  EXPECT_EQ(next_line(*terminal, "paste", 5000ms), "paste " + testing::hex_of("ls"));
}

}  // namespace
}  // namespace tessary
