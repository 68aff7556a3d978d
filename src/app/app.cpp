// Start-up and shut-down. In order: open-file limit, crash reporter, the application context on
// an 8 MiB-stack thread, then the event loop of a single-instance GTK application. Its start-up
// creates the configured windows and runs the set-up step; every launch's command line (the
// first one's and those that later launches forward to it) may carry deep links.
#include "app/app.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/account_services.hpp"
#include "app/app_context.hpp"
#include "app/command_wiring.hpp"
#include "app/scheduler_wiring.hpp"
#include "app/integration_wiring.hpp"
#include "app/crash_reporter.hpp"
#include "app/deep_links.hpp"
#include "app/exit_guard.hpp"
#include "app/fd_limit.hpp"
#include "app/heap_trim.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/spare_windows.hpp"
#include "app/startup_commands.hpp"
#include "app/startup_windows.hpp"
#include "app/tray.hpp"
#include "app/updates.hpp"
#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "host/gl_driver.hpp"
#include "host/host.hpp"

namespace tessary::app {
namespace {

// Lets WebKitWebDriver drive the windows; the end-to-end harness passes it, nothing else does.
constexpr const char* kAutomationFlag = "--automation";
// Set by benchmarks: start-up milestones are written to standard error.
constexpr const char* kStartupTraceVariable = "TESSARY_STARTUP_TRACE";

struct Application {
  AppContext context;
  std::unique_ptr<host::Host> host;
  bool automation = false;
  bool ready = false;
  int exit_status = EXIT_SUCCESS;
};

Application* g_application = nullptr;

void stop_with(GApplication* gapp, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  g_application->exit_status = EXIT_FAILURE;
  g_application_quit(gapp);
}

const auto g_run_started = std::chrono::steady_clock::now();

// One start-up milestone on standard error, with the milliseconds since the program's own code began.
void trace_startup(const char* milestone, const std::string& detail = {}) {
  if (std::getenv(kStartupTraceVariable) == nullptr) return;
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_run_started).count();
  std::fprintf(stderr, "tessary-startup: %s %s (%.1f ms)\n", milestone, detail.c_str(), elapsed);
}

// Finishes the set-up; a database that cannot be opened ends the application.
Status finish_setup_or_stop() {
  if (g_application == nullptr || g_application->host == nullptr) return {};
  auto finished = finish_setup(*g_application->host);
  if (!finished && g_application->exit_status == EXIT_SUCCESS) {
    stop_with(g_application_get_default(), finished.error());
  }
  return finished;
}

gboolean finish_setup_now(gpointer) {
  (void)finish_setup_or_stop();
  return G_SOURCE_REMOVE;
}

// What is not needed to show the first window and start its page waits until that window has
// drawn and its page has started loading (when no window is shown, until the loop runs), and
// until the database has opened, so that the main thread, which answers the starting page, never
// waits for it; after a few seconds it runs anyway. The first page command runs it first in any
// case (see `with_setup_finished`).
void finish_setup_when_page_started() {
  trace_startup("page-started");
  when_database_opened([] { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, finish_setup_now, nullptr, nullptr); });
}

void finish_setup_at_the_latest() {
  constexpr guint kPageWaitMs = 3000;
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kPageWaitMs, finish_setup_now, nullptr, nullptr);
}

host::CommandHandler with_setup_finished(host::CommandHandler handler) {
  return [handler = std::move(handler)](std::string name, nlohmann::json args, std::string window_label,
                                        host::CommandReply reply) {
    if (auto finished = finish_setup_or_stop(); !finished) return reply(false, finished.error());
    handler(std::move(name), std::move(args), std::move(window_label), std::move(reply));
  };
}

void trace_startup_milestones(host::Host& host) {
  if (std::getenv(kStartupTraceVariable) == nullptr) return;
  host.set_map_handler([](const std::string& label) {
    static bool mapped = false;
    if (mapped) return;
    mapped = true;
    trace_startup("window-mapped", label);
  });
  host::set_answer_observer([](const std::string& name) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    trace_startup("first-answer", name);
  });
}

// The spare diff and file-viewer windows load their pages after the hidden start-up windows and
// the palette have loaded theirs.
constexpr unsigned kSparesAfterHiddenMs = 2000;

void on_startup(GApplication* gapp, gpointer) {
  Application& app = *g_application;
  trace_startup("toolkit-ready");
  begin_opening_database();  // overlaps the building of the host and its windows
  g_application_hold(gapp);  // hidden windows keep the application; only explicit exits end it
  host::HostOptions options{app.context.assets, app.context.permissions,
                            app.context.config.content_security_policy, app.context.config.version,
                            app.automation, /*share_web_process=*/true};
  app.host = std::make_unique<host::Host>(std::move(options));
  const auto& make_handler = setup_hooks().make_command_handler;
  app.host->set_command_handler(with_setup_finished(
      make_handler ? make_handler(*app.host) : make_startup_command_handler(*app.host)));
  trace_startup_milestones(*app.host);
  trace_startup("host-built");
  install_account_services(*app.host, app.context.config);
  if (auto created = create_startup_windows(
          *app.host, app.context.config.windows,
          [&host = *app.host] {
            attach_tray_panel_focus_handler(host);
            keep_spare_windows_later(host, kSparesAfterHiddenMs);
          },
          finish_setup_when_page_started);
      !created) {
    return stop_with(gapp, "Failed to build the application: " + created.error());
  }
  trace_startup("windows-created");
  run_setup(*app.host);
  finish_setup_at_the_latest();
  trace_startup("set-up-done");
  trim_heap_when_settled();
  app.ready = true;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  Application& app = *g_application;
  if (!app.ready) return app.exit_status;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    if (is_deep_link(argv[i], app.context.config.deep_link_scheme)) links.emplace_back(argv[i]);
  }
  g_strfreev(argv);
  if (!links.empty()) {
    handle_deep_links(*app.host, links);
  } else if (g_application_command_line_get_is_remote(command_line)) {
    show_or_create_main_window(*app.host);  // launching it again brings it forward
  }
  return EXIT_SUCCESS;
}

gboolean on_quit_signal(gpointer gapp) {
  if (exit_allowed(ExitCause::kSignal)) g_application_quit(G_APPLICATION(gapp));
  return G_SOURCE_CONTINUE;
}

void on_session_ending(GtkApplication* gapp, gpointer) {
  if (exit_allowed(ExitCause::kSessionEnd)) g_application_quit(G_APPLICATION(gapp));
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

std::filesystem::path crash_notes_dir() {
  auto data_dir = app_data_dir();
  // Without a data directory there is no folder of the user's own to write into: no notes.
  return data_dir ? *data_dir / "crash-reports" : std::filesystem::path();
}

// Service addresses from the environment (the test harness points them at loopback), and a
// policy that lets the pages reach exactly the configured services.
void apply_service_addresses(host::AppConfig& config) {
  host::apply_service_overrides(config, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
  config.content_security_policy = host::policy_with_origins(config.content_security_policy, host::service_origins(config));
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread starts: the environment is changed and restored (see the function).
  host::leave_egl_without_drivers();
  raise_open_file_limit(stderr);
  install_silent_logger();
  start_crash_reporter(default_crash_reporter_options(), crash_notes_dir());
  install_command_router();
  install_scheduler_start();
  install_claude_integration_steps();
  setup_hooks().build_tray = [](host::Host& host) {
    // Without a session bus the application runs on without its icon.
    if (auto built = install_tray(host); !built) spdlog::warn("{}", built.error());
  };

  Application app{build_app_context_on_large_stack()};
  trace_startup("context-built");
  apply_service_addresses(app.context.config);
  app.automation = has_flag(argc, argv, kAutomationFlag);
  configure_updates(app.context.config, argc, argv);
  g_application = &app;

  gdk_set_allowed_backends("x11");  // input, focus hand-off and placement need X11
  // Nothing here draws with GL (the pages are painted without GPU compositing): the toolkit need
  // not load the GL driver when it opens the display, a third of a second and ~20 MiB with a
  // software renderer. A value the user set wins.
  g_setenv("GDK_GL", "disable", FALSE);
  g_set_prgname(app.context.config.program_name.c_str());
  g_set_application_name(app.context.config.product_name.c_str());
  GtkApplication* gapp = gtk_application_new(app.context.config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_object_set(gapp, "register-session", TRUE, nullptr);
  g_signal_connect(gapp, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(gapp, "query-end", G_CALLBACK(on_session_ending), nullptr);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_quit_signal, gapp);

  const int run_status = g_application_run(G_APPLICATION(gapp), argc, argv);
  if (app.host != nullptr) (void)finish_opening_database();  // a start that failed early still waits for it
  stop_scheduler_at_quit();
  const bool primary = app.host != nullptr;
  app.host.reset();
  g_object_unref(gapp);
  g_application = nullptr;
  if (primary) restart_if_requested();
  return primary ? app.exit_status : run_status;
}

}  // namespace tessary::app
