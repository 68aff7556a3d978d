// How much the core's resident memory rises while it answers the OpenCode session list, against
// the size of the reply, side by side in one run for several database sizes. The command goes
// through the router as a page's call does: the reply text (dispatch_text, what the page is
// handed) and the reply value (dispatch). "earlier" is the command as it was bound before the
// list was answered as records (the reader's list turned into a JSON value of every field on the
// blocking pool, then answered); "now" is the bound command. Peak growth is the resident
// high-water mark during the call (reset before it through /proc/self/clear_refs) above the
// resident size at its start, after handing freed memory back (malloc_trim), so earlier runs do
// not hide a later one's peak.
//
//   bench_session_list_memory [SESSIONS ...]     default: 1,000, 14,000 and 50,000 sessions
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "agent_tracker/agent_readers.hpp"
#include "app/router.hpp"
#include "commands/agent_tracker.hpp"
#include "common/log.hpp"
#include "opencode_db_generator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return 0;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Run {
  double reply_mb = 0;
  double growth_mib = 0;
};

// One call, measured; the reply is sized (and dropped) only after the peak is read, as a page's
// reply lives until it is handed over.
template <typename Call, typename Size>
Run measure(Call&& call, Size&& size) {
  malloc_trim(0);
  reset_peak();
  const long start = status_kib("VmRSS");
  const auto reply = call();
  const long high = status_kib("VmHWM");
  return {static_cast<double>(size(reply)) / 1e6, static_cast<double>(high - start) / 1024.0};
}

app::Json opencode_only() { return {{"agentType", "opencode"}}; }

std::string call_for_text(const app::Router& router) {
  std::promise<std::string> answered;
  auto reply = answered.get_future();
  router.dispatch_text("scan_agent_sessions", opencode_only(), {}, [&](bool ok, std::string text) {
    if (!ok) std::fprintf(stderr, "scan_agent_sessions failed: %s\n", text.c_str());
    answered.set_value(std::move(text));
  });
  return reply.get();
}

app::ReplyValue call_for_value(const app::Router& router) {
  auto value = router.call("scan_agent_sessions", opencode_only());
  if (!value) std::fprintf(stderr, "scan_agent_sessions failed: %s\n", value.error().c_str());
  return value ? std::move(*value) : app::ReplyValue(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  install_silent_logger();
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) sizes = {1'000, 14'000, 50'000};

  const fs::path home = fs::temp_directory_path() / ("tessary-bench-list-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  const fs::path database = home / ".local/share/opencode/opencode.db";

  app::Runtime runtime(2, 2);
  app::Router now(runtime);
  commands::bind_agent_tracker_commands(now);
  app::Router earlier(runtime);
  earlier.bind("scan_agent_sessions", [&runtime](std::optional<std::string> agent_type,
                                                 std::optional<std::string> project_path,
                                                 std::optional<std::uint64_t> limit) -> Result<app::ReplyValue> {
    (void)project_path;
    (void)limit;
    return runtime
        .spawn_blocking([=]() -> Result<app::ReplyValue> {
          const auto* reader = agent_tracker::find_agent_reader(agent_type.value_or(""));
          auto sessions = reader->scan(reader->base_path(), std::nullopt, std::nullopt);
          if (!sessions) return fail(sessions.error());
          return agent_tracker::to_json(*sessions);
        })
        .get();
  });

  std::printf("| sessions | reply MB | command | text: peak growth MiB | x reply | value: peak growth MiB | x reply |\n"
              "|---:|---:|---|---:|---:|---:|---:|\n");
  for (std::uint64_t sessions : sizes) {
    bench::generate_opencode_db(database, sessions, sessions * 4, 7);
    call_for_text(now);  // warms SQLite's and the allocator's first use
    for (const auto& [label, router] : {std::pair<const char*, const app::Router*>{"earlier", &earlier}, {"now", &now}}) {
      const Run text = measure([&] { return call_for_text(*router); }, [](const std::string& t) { return t.size(); });
      const Run value = measure([&] { return call_for_value(*router); },
                                [](const app::ReplyValue& v) { return app::reply_to_text(v).size(); });
      std::printf("| %llu | %.1f | %s | %.1f | %.1f | %.1f | %.1f |\n", static_cast<unsigned long long>(sessions),
                  text.reply_mb, label, text.growth_mib, text.growth_mib * 1.048576 / text.reply_mb, value.growth_mib,
                  value.growth_mib * 1.048576 / value.reply_mb);
      std::fflush(stdout);
    }
  }
  fs::remove_all(home);
  return 0;
}
