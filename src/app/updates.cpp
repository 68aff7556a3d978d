/*
 * Connects the updater to the running application and restarts the program after an update.
 * configure_updates must run first, since it fills the updater's settings and remembers the
 * program path and arguments. A page then checks for an update through the router and installs it
 * through a host service that works on its own thread and reports by events. The restart service
 * only sets a flag and ends the event loop; restart_if_requested, called after the loop, does the
 * actual exec.
 */
#include "app/updates.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/exit_guard.hpp"
#include "app/router.hpp"
#include "commands/updater.hpp"
#include "common/log.hpp"

namespace tessary::app {
namespace {

// Written once by configure_updates and read again when the process is about to be replaced.
std::filesystem::path g_program;
std::vector<std::string> g_arguments;
std::atomic<bool> g_restart_requested{false};

}  // namespace

void configure_updates(const host::AppConfig& config, int argc, char** argv) {
  std::error_code error;
  // Resolved at start-up, because once the file on disk has been replaced Linux marks this link's
  // target as deleted. On an error the path stays empty, and restart_if_requested then does
  // nothing.
  g_program = std::filesystem::read_symlink("/proc/self/exe", error);
  g_arguments.assign(argv, argv + argc);
  commands::UpdaterSettings settings;
  // Only the first endpoint counts; with none configured the origin keeps its default.
  if (!config.updater_endpoints.empty()) settings.origin = commands::update_origin_of(config.updater_endpoints.front());
  settings.public_key = config.updater_pubkey;
  settings.current_version = config.version;
  settings.program_dir = g_program.parent_path();
  commands::configure_updater(commands::updater_settings_from(std::move(settings)));
}

void bind_updater_commands(Router& router) {
  router.bind("check_update_with_channel", [](const CallContext& call, std::string channel) {
    return commands::check_update_with_channel(call.window_label, channel);
  });
}

void install_update_services(host::Host& host) {
  // A window that goes away takes its pending updates with it.
  host.add_destroy_observer([](const std::string& label) { commands::drop_pending_updates(label); });
  host.add_service(kUpdaterInstallService, [&host](const std::string& label, const nlohmann::json& args,
                                                   host::CommandReply reply) {
    auto rid = args.find("rid");
    // Refuses a missing, negative, fractional or textual id. The upper bound keeps the cast below
    // exact: 4294967296 would otherwise turn into 0.
    if (rid == args.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
      return reply(false, "Invalid arguments for host:updater.install: \"rid\" must be an update id");
    }
    const auto id = rid->get<std::uint32_t>();
    // Downloads and checks run off the main thread; events and the answer find their way back.
    std::thread([&host, label, id, reply] {
      // Each event carries the `rid`, so that the page can tell which download it belongs to.
      auto done = commands::download_and_install(label, id, [&host, id](const std::string& event,
                                                                         const nlohmann::json& data) {
        host.emit(kUpdaterDownloadEvent, {{"rid", id}, {"event", event}, {"data", data}});
      });
      if (done) {
        reply(true, nullptr);
      } else {
        spdlog::warn("Update not installed: {}", done.error());
        reply(false, done.error());
      }
    }).detach();
  });
  host.add_service(kProcessRestartService, [](const std::string&, const nlohmann::json&, host::CommandReply reply) {
    if (!exit_allowed(ExitCause::kRestart)) return reply(false, "Restart refused");
    // Set only after the exit guard has agreed, and before the quit, so that the flag is in place
    // when the loop ends.
    g_restart_requested = true;
    reply(true, nullptr);
    if (GApplication* application = g_application_get_default()) g_application_quit(application);
  });
}

void restart_if_requested() {
  if (!g_restart_requested || g_program.empty()) return;
  // The pointers lead into g_arguments, which must stay unchanged until the exec; execv needs the
  // closing null.
  std::vector<char*> argv;
  for (std::string& argument : g_arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(g_program.c_str(), argv.data());
  // Reached only when execv failed, as a successful exec does not return.
  spdlog::warn("Failed to restart {}", g_program.string());
}

}  // namespace tessary::app
