/*
 * Gives a test process its own X display with GTK running on it, and helpers that drive the GTK
 * main loop while a test waits. start_gui_session has to come before the view helpers, since it
 * puts the display into the environment and initialises GTK. Waiting goes through run_until:
 * run_page_function starts a script and runs the loop there until its callback has filled in the
 * outcome, and wait_for_page polls the view the same way. AssetTableFixture stands apart and only
 * compresses page texts in memory.
 */
#include "gui_session.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <zstd.h>

#include <cstdlib>
#include <stdexcept>

namespace tessary::testing {
namespace {

pid_t g_xvfb = 0;

void stop_xvfb() {
  if (g_xvfb > 0) ::kill(g_xvfb, SIGTERM);
}

std::string start_xvfb() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test process
    // If the parent died between fork and prctl, no death signal would ever come; a changed parent
    // pid reveals that case.
    if (::getppid() != parent) ::_exit(1);
    ::close(pipe_fds[0]);
    // pipe() leaves close-on-exec unset, so the write end survives the exec and Xvfb can write its
    // display number to it.
    const std::string fd = std::to_string(pipe_fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  g_xvfb = child;
  std::atexit(stop_xvfb);
  // Xvfb picks a free display and writes its number with a newline, so "99\n" becomes ":99". The
  // read also waits for the server to start. The write end is closed above because otherwise a
  // failed exec would never show as end of file.
  std::string number;
  char c = 0;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  return ":" + number;
}

}  // namespace

void start_gui_session() {
  static bool started = false;
  if (started) return;
  started = true;
  ::setenv("DISPLAY", start_xvfb().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK could not start");
}

AssetTableFixture::AssetTableFixture(const std::map<std::string, std::string>& files) {
  for (const auto& [key, text] : files) {
    // The bound is the worst case for this input length; the resize then cuts the buffer to the
    // bytes really written.
    std::string blob(ZSTD_compressBound(text.size()), '\0');
    blob.resize(ZSTD_compress(blob.data(), blob.size(), text.data(), text.size(), 3));
    keys_.push_back(key);
    blobs_.push_back(std::move(blob));
  }
  // Entries point into blobs_, so they are made in a second pass, once that vector has stopped
  // growing. Growth moves the strings, and a short string keeps its bytes inside the moved object.
  size_t i = 0;
  for (const auto& [key, text] : files) {
    entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()), blobs_[i].size(),
                        text.size()});
    ++i;
  }
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds answers true even with a
  // zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is checked even when no event comes; the short
    // sleep keeps an idle wait from spinning.
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

nlohmann::json run_page_function(WebKitWebView* view, const std::string& body, const nlohmann::json& args) {
  struct Outcome {
    bool finished = false;
    std::string json;
    std::string error;
  } outcome;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  std::string prologue;
  for (const auto& [name, value] : args.items()) {
    // An argument n of 5 travels as the string parameter nJson holding "5", and the prologue line
    // const n = JSON.parse(nJson); restores it. Argument names must therefore be valid script
    // identifiers.
    const std::string key = name + "Json";
    g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(value.dump().c_str()));
    prologue += "const " + name + " = JSON.parse(" + key + ");\n";
  }
  const std::string script = prologue + body;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        } else {
          // undefined has no JSON form, so a body that returns nothing answers null, as does a
          // value that cannot be converted.
          if (jsc_value_is_undefined(value)) {
            out->json = "null";
          } else {
            char* text = jsc_value_to_json(value, 0);
            out->json = text != nullptr ? text : "null";
            g_free(text);
          }
          g_object_unref(value);
        }
        out->finished = true;
      },
      &outcome);
  if (!run_until([&] { return outcome.finished; })) throw std::runtime_error("page script did not finish");
  if (!outcome.error.empty()) throw std::runtime_error("page script failed: " + outcome.error);
  return nlohmann::json::parse(outcome.json);
}

// A view that has not begun any load is not loading either, so the address is checked too. Answers
// false when the default limit runs out.
bool wait_for_page(WebKitWebView* view) {
  return run_until([&] {
    return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
  });
}

}  // namespace tessary::testing
