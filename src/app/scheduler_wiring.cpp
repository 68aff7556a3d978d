/*
 * Connects the scheduler to the host at set-up: installing only stores a hook, which set-up later
 * calls with the host. The loop then emits its events through that host, where the tray icon
 * listeners pick up the schedule ids.
 */
#include "app/scheduler_wiring.hpp"

#include "app/setup.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/tray_icon_state.hpp"

namespace tessary::app {
namespace {

// The icons are decoded when the first run event arrives, not while the program starts.
const tray_icon_state::IconBundle& icon_bundle() {
  // Built once and never deleted, so the reference stays valid even while the program exits.
  static const auto* bundle = new tray_icon_state::IconBundle(tray_icon_state::load_icon_bundle());
  return *bundle;
}

void follow_run_events(host::Host& host) {
  auto listen = [&host](const char* event, int (*update)(std::string_view)) {
    host.listen(event, [update](const std::string&, const nlohmann::json& payload) {
      if (!payload.is_object() || !payload.contains("scheduleId") || !payload["scheduleId"].is_string()) return;
      tray_icon_state::apply_state(icon_bundle(), update(payload["scheduleId"].get_ref<const std::string&>()));
    });
  };
  listen("schedule-started", &tray_icon_state::on_schedule_started);
  listen("schedule-executed", &tray_icon_state::on_schedule_finished);
  listen("schedule-long-running", &tray_icon_state::on_schedule_long_running);
}

}  // namespace

void install_scheduler_start() {
  setup_hooks().start_scheduler = [](host::Host& host) {
    // Listeners go in before the loop starts, so that its first event already finds them.
    follow_run_events(host);
    scheduler::start_scheduler([&host](std::string_view event, const nlohmann::ordered_json& payload) {
      // The ordered JSON is rewritten as text and parsed again to get the plain json type.
      host.emit(std::string(event), nlohmann::json::parse(payload.dump()));
    });
  };
}

void stop_scheduler_at_quit() { scheduler::stop_scheduler(); }

}  // namespace tessary::app
